// 公告: the site's notices, newest first. Showing them marks the new ones seen (the frame does the
// bookkeeping); they keep their unread dot until another page is shown.

import { useEffect } from 'react';
import { toUiError } from '../../api/errors';
import { useFrame } from '../../app/frame';
import { reads, useAskedRead, useFrameRead } from '../../data/reads';
import { formatShortDate } from '../../lib/format';
import { ReadError } from '../../ui/ListCard';
import { PageHead } from '../../ui/PageHead';
import './announcements.css';

export function AnnouncementsPage() {
  const { markAnnouncementsSeen } = useFrame();
  const read = useFrameRead(reads.announcements);
  const { data, error } = read;
  const announcements = data ?? [];
  // 重试 shows the skeleton until its read is answered.
  const [retrying, track] = useAskedRead();

  useEffect(() => {
    if (data) markAnnouncementsSeen(data);
  }, [data, markAnnouncementsSeen]);

  const retry = () => void track(read.refetch());

  return (
    <section className="page" aria-labelledby="page-title">
      <PageHead title="公告" />
      {data === undefined ? (
        error && !retrying ? (
          <ReadError message={toUiError(error).message} onRetry={retry} />
        ) : (
          <div className="card notices" role="status" aria-label="正在读取公告">
            {[72, 58, 66].map((w) => (
              <div className="notice" key={w}>
                <div className="skeleton-bar" style={{ width: '18%' }} />
                <div className="skeleton-bar" style={{ width: `${w}%` }} />
              </div>
            ))}
          </div>
        )
      ) : announcements.length === 0 ? (
        <div className="card list-empty">暂无公告</div>
      ) : (
        <div className="card notices">
          {announcements.map((a) => (
            <article className="notice" key={a.id} data-new={a.isNew || undefined}>
              <div className="notice-head">
                {a.isNew ? <span className="notice-dot" role="img" aria-label="未读" /> : <span className="notice-dot-space" />}
                <span className="note">{formatShortDate(a.date)}</span>
              </div>
              <p className="notice-content selectable">{a.content}</p>
              {a.extra && <p className="notice-extra note selectable">{a.extra}</p>}
            </article>
          ))}
        </div>
      )}
    </section>
  );
}
