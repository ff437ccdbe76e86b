// AI 代充: the maker's shop as cards by category; buying happens on the shop's own site.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { toUiError } from '../../api/errors';
import type { ShopItem } from '../../api/types';
import { useApp } from '../../app/context';
import { useBusyAction } from '../../data/actions';
import { readForced, reads, useAskedRead, useFailureToast } from '../../data/reads';
import { cardTags, cardTooltip, coverLetter, shopTabs } from './shop';
import { Button } from '../../ui/Button';
import { OutsideMark } from '../../ui/OutsideMark';
import { PageHead, RefreshButton } from '../../ui/PageHead';
import { ReadError } from '../../ui/ListCard';
import { cls } from '../../ui/cls';
import './shop.css';

export function ShopPage() {
  const { toast } = useApp();
  const client = useQueryClient();
  const { busy, run } = useBusyAction();
  // The cache keeps the last shop read: a new page shows it at once and reads afresh.
  const shopRead = useQuery(reads.shop);
  useFailureToast(shopRead);
  const shop = shopRead.data ?? null;
  const error = shopRead.error ? toUiError(shopRead.error).message : null;
  const [loading, track] = useAskedRead();
  const [tab, setTab] = useState('');

  // 刷新 and 重试 read past the back end's cache.
  const reload = () => void track(readForced(client, reads.shop.queryKey, () => api.shop(true)));

  const open = (slug: string | null) =>
    run(
      `open-${slug ?? 'home'}`,
      () => api.openShop(slug),
      (opened) => toast(opened ? '已在浏览器中打开商城' : '沙盒模式：没有真的打开浏览器'),
    );

  const groups = shop?.groups ?? [];
  const shown = tab ? groups.filter((g) => g.name === tab) : groups;

  return (
    <section className="page page-wide shop" aria-labelledby="page-title">
      <PageHead title="AI 代充">
        <Button
          size="sm"
          variant="ghost"
          icon={<OutsideMark />}
          busy={busy === 'open-home'}
          onClick={() => void open(null)}
        >
          商城首页
        </Button>
        <RefreshButton
          busy={loading && shop !== null}
          disabled={loading}
          onClick={reload}
        />
      </PageHead>

      {!shop ? (
        error !== null && !loading ? (
          <ReadError message={error} onRetry={reload} />
        ) : (
          <div className="shop-grid" role="status" aria-label="正在读取商品">
            {[0, 1, 2, 3, 4, 5].map((i) => (
              <div className="card shop-card is-skeleton" key={i}>
                <div className="shop-cover skeleton-bar" />
                <div className="skeleton-bar" style={{ width: '70%' }} />
                <div className="skeleton-bar" style={{ width: '40%' }} />
              </div>
            ))}
          </div>
        )
      ) : groups.length === 0 ? (
        <div className="card list-empty">暂无在售商品</div>
      ) : (
        <>
          {groups.length > 1 && (
            <div className="vendor-tabs shop-tabs" role="tablist" aria-label="商品分类">
              {shopTabs(groups).map((t) => (
                <button
                  key={t.key || 'all'}
                  type="button"
                  role="tab"
                  className={cls('vendor-tab', tab === t.key && 'is-current')}
                  aria-selected={tab === t.key}
                  onClick={() => setTab(t.key)}
                >
                  {t.label} <span className="note">{t.count}</span>
                </button>
              ))}
            </div>
          )}
          {shown.map((g) => (
            <section className="shop-group" key={g.name} aria-label={g.name}>
              {!tab && groups.length > 1 && <h2 className="section-title">{g.name}</h2>}
              <div className="shop-grid">
                {g.items.map((item) => (
                  <ShopCard key={item.slug} item={item} busy={busy === `open-${item.slug}`} onBuy={() => void open(item.slug)} />
                ))}
              </div>
            </section>
          ))}
          <p className="note shop-foot">下单与付款在 Qiro 商城完成</p>
        </>
      )}
    </section>
  );
}

function ShopCard({ item, busy, onBuy }: { item: ShopItem; busy: boolean; onBuy: () => void }) {
  const tags = cardTags(item);
  return (
    <article className={cls('card shop-card', item.soldOut && 'is-sold-out')} aria-label={item.title}>
      <div className="shop-cover">
        <ShopCover item={item} />
        {item.soldOut && <span className="tag shop-badge">已售罄</span>}
      </div>
      <h3 className="shop-title" title={cardTooltip(item)}>
        {item.title}
      </h3>
      {tags.length > 0 && (
        <div className="shop-tags">
          {tags.map((t) => (
            <span className="tag" key={t}>
              {t}
            </span>
          ))}
        </div>
      )}
      <div className="shop-foot-row">
        <span className="shop-price">{item.price}</span>
        {item.stock && !item.soldOut && <span className="note">{item.stock}</span>}
      </div>
      {item.soldOut ? (
        <Button size="sm" disabled full>
          已售罄
        </Button>
      ) : (
        <Button size="sm" variant="solid" full icon={<OutsideMark />} busy={busy} onClick={onBuy}>
          购买
        </Button>
      )}
    </article>
  );
}

type CoverState = 'loading' | 'loaded' | 'failed';

/**
 * The card's picture, loaded lazily: a skeleton until it has loaded, the title's first letter when
 * it fails or there is none. A web view may serve a picture from its cache (a failed one too)
 * without the load or error event reaching the page, so once the cover is in view the picture is
 * also asked directly whether it can be shown.
 */
function ShopCover({ item }: { item: ShopItem }) {
  const [image, setImage] = useState<CoverState>(item.image ? 'loading' : 'failed');
  const ref = useRef<HTMLImageElement>(null);
  const loading = image === 'loading';
  useEffect(() => {
    const img = ref.current;
    if (!loading || !img) return;
    return settleWhenInView(img, (ok) => setImage(ok ? 'loaded' : 'failed'));
  }, [loading]);
  return (
    <>
      {item.image && image !== 'failed' && (
        <img
          ref={ref}
          src={item.image}
          alt=""
          loading="lazy"
          className={cls(image === 'loaded' && 'is-loaded')}
          onLoad={() => setImage('loaded')}
          onError={() => setImage('failed')}
        />
      )}
      {loading && <div className="skeleton-bar shop-cover-skeleton" aria-hidden="true" />}
      {image === 'failed' && (
        <span className="shop-letter" aria-hidden="true">
          {coverLetter(item.title)}
        </span>
      )}
    </>
  );
}

/**
 * Once `img` is in view, waits until it can be drawn (true) or cannot be (false), whatever became
 * of its events; answers the clean-up. Before it is in view nothing is asked, so the picture still
 * loads only when it is about to show.
 */
function settleWhenInView(img: HTMLImageElement, settle: (ok: boolean) => void): () => void {
  if (typeof IntersectionObserver === 'undefined' || typeof img.decode !== 'function') return () => {};
  let live = true;
  const seen = new IntersectionObserver((entries) => {
    if (!entries.some((e) => e.isIntersecting)) return;
    seen.disconnect();
    img.decode().then(
      () => live && settle(img.naturalWidth > 0),
      () => live && settle(false),
    );
  });
  seen.observe(img);
  return () => {
    live = false;
    seen.disconnect();
  };
}
