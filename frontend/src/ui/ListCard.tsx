import type { ReactNode } from 'react';
import { Button } from './Button';
import { cls } from './cls';
import { ErrorText } from './ErrorText';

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

export interface ReadErrorProps {
  message: string;
  /** Shows 重试 when given. */
  onRetry?: () => void;
  /** Inside a card already: no card of its own. */
  inCard?: boolean;
}

/** A failed read: its message, and 重试 where it can be read again. */
export function ReadError({ message, onRetry, inCard = false }: ReadErrorProps) {
  return (
    <div className={cls(!inCard && 'card', 'list-error')}>
      <ErrorText message={message} keep />
      {onRetry && (
        <Button size="sm" onClick={onRetry}>
          重试
        </Button>
      )}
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
  if (error !== null) return <ReadError message={error} onRetry={onRetry} />;
  if (empty) return <div className="card list-empty">{emptyText}</div>;
  return <div className="card">{children}</div>;
}
