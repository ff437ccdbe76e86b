// 客服支持: the site's community groups with their QR codes, and the links to the docs and the site.

import { useQuery } from '@tanstack/react-query';
import { api } from '../../api/api';
import { useApp } from '../../app/context';
import { useBusyAction } from '../../data/actions';
import { reads } from '../../data/reads';
import { formatHost, formatSiteLink } from '../../lib/format';
import { Button } from '../../ui/Button';
import { OutsideMark } from '../../ui/OutsideMark';
import { PageHead } from '../../ui/PageHead';
import { QrCode } from '../../ui/QrCode';
import './support.css';

export function SupportPage() {
  const { state, toast } = useApp();
  const { busy, run } = useBusyAction();
  // The cache keeps the last list: a new page shows it at once. A failed read keeps what was
  // there; the links below still work.
  const communities = useQuery(reads.communities).data ?? [];
  const docsUrl = state.site?.docsUrl ?? null;
  const origin = state.site?.origin ?? '';

  const join = (url: string) =>
    run(
      `join-${url}`,
      () => api.openCommunity(url),
      (opened) => toast(opened === true ? '已打开加群页面' : '沙盒模式：没有真的打开浏览器'),
    );

  return (
    <section className="page" aria-labelledby="page-title">
      <PageHead title="客服支持" />
      {communities.map((c) => (
        <div className="card community" key={c.url}>
          <QrCode text={c.url} label={`${c.name}的加群二维码`} />
          <div className="community-text">
            <h2 className="community-name">{c.name}</h2>
            {c.desc && <p className="note selectable">{c.desc}</p>}
            <p className="note">点击按钮加群，或使用手机 QQ 扫描二维码</p>
            <div>
              <Button
                variant="solid"
                size="sm"
                icon={<OutsideMark />}
                busy={busy === `join-${c.url}`}
                disabled={busy !== null}
                onClick={() => join(c.url)}
              >
                一键加群
              </Button>
            </div>
          </div>
        </div>
      ))}
      <div className="card link-rows">
        <div className="link-row">
          <span className="link-row-label">使用教程</span>
          <span className="link-row-value note selectable">{docsUrl ? formatSiteLink(docsUrl) : '暂无'}</span>
          <Button
            size="sm"
            icon={<OutsideMark />}
            aria-label="打开使用教程"
            busy={busy === 'docs'}
            disabled={!docsUrl || busy !== null}
            onClick={() => run('docs', () => api.openPage('docs'))}
          >
            打开
          </Button>
        </div>
        <div className="link-row">
          <span className="link-row-label">网站</span>
          <span className="link-row-value note selectable">{formatHost(origin)}</span>
          <Button
            size="sm"
            icon={<OutsideMark />}
            aria-label="打开网站"
            busy={busy === 'site'}
            disabled={busy !== null}
            onClick={() => run('site', () => api.openPage('site'))}
          >
            打开
          </Button>
        </div>
      </div>
    </section>
  );
}
