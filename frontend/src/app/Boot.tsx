import { Button } from '../ui/Button';
import { ErrorText } from '../ui/ErrorText';
import { ProductMark } from '../ui/ProductMark';
import { Spinner } from '../ui/Spinner';

export function Boot({ error, retrying, onRetry }: { error: string | null; retrying: boolean; onRetry: () => void }) {
  return (
    <div className="boot">
      <div className="drag-strip" data-drag-region="" />
      <main className="boot-main">
        {error === null ? (
          <div className="boot-loading" role="status">
            <Spinner size={20} />
            <span>正在启动</span>
          </div>
        ) : (
          <div className="boot-error">
            <ProductMark size={52} />
            <ErrorText message={error} keep />
            <Button variant="solid" onClick={onRetry} busy={retrying}>
              重试
            </Button>
          </div>
        )}
      </main>
    </div>
  );
}
