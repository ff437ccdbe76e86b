// 公告: the site's notices, newest first. Showing them marks the new ones seen (the frame does the
// bookkeeping); they keep their unread dot until another page is shown.

import { useEffect, useState } from 'react';
import type { UiError } from '../../api/errors';
import { useFrame } from '../../app/frame';
import { formatShortDate } from '../../lib/format';
import { ReadError } from '../../ui/ListCard';
import { PageHead } from '../../ui/PageHead';
import './announcements.css';

export function AnnouncementsPage() {
  const frame = useFrame();
  const { announcements, announcementsLoaded, announcementsError, markAnnouncementsSeen } = frame;
  // The error that 重试 answered; a new read's outcome replaces it, which ends the retry.
  const [retriedError, setRetriedError] = useState<UiError | null>(null);
  const retrying = retriedError !== null && retriedError === announcementsError;

  useEffect(() => {
    markAnnouncementsSeen();
  }, [markAnnouncementsSeen]);

  const retry = () => {
    setRetriedError(announcementsError);
    frame.reloadAnnouncements();
  };

  return (
    <section className="page" aria-labelledby="page-title">
      <PageHead title="公告" />
      {!announcementsLoaded ? (
        announcementsError && !retrying ? (
          <ReadError message={announcementsError.message} onRetry={retry} />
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
