import { Hourglass } from 'lucide-react';
import { pageLabel, type PageId } from './pages';

/** A page that a later version fills: says so plainly and shows nothing that looks like data. */
export function ComingSoon({ page }: { page: PageId }) {
  return (
    <section className="page" aria-labelledby="page-title">
      <h1 className="page-title" id="page-title">
        {pageLabel(page)}
      </h1>
      <div className="card coming-soon">
        <Hourglass size={20} aria-hidden="true" />
        <p>即将推出</p>
        <p className="note">这一页还在开发中，敬请期待。</p>
      </div>
    </section>
  );
}
