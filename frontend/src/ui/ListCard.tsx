import type { ReactNode } from 'react';
import { Button } from './Button';

/** Pulsing bars standing in for rows while a list loads; widths in percent. */
export function SkeletonRows({ widths }: { widths: number[] }) {
  return (
    <div className="skeleton" role="status" aria-label="正在读取">
      {widths.map((w, i) => (
        <div key={i} className="skeleton-bar" style={{ width: `${w}%` }} />
      ))}
    </div>
  );
}

export interface ListCardProps {
  loading: boolean;
  error: string | null;
  onRetry: () => void;
  empty: boolean;
  emptyText: string;
  children?: ReactNode;
}

/** A card that shows skeleton rows, an error with 重试, an empty text, or its rows. */
export function ListCard({ loading, error, onRetry, empty, emptyText, children }: ListCardProps) {
  if (loading) {
    return (
      <div className="card">
        <SkeletonRows widths={[44, 56, 36]} />
      </div>
    );
  }
  if (error !== null) {
    return (
      <div className="card list-error">
        <p className="error-text selectable" role="alert">
          {error}
        </p>
        <Button size="sm" onClick={onRetry}>
          重试
        </Button>
      </div>
    );
  }
  if (empty) return <div className="card list-empty">{emptyText}</div>;
  return <div className="card">{children}</div>;
}
