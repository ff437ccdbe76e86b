import { ExternalLink } from 'lucide-react';

/** The mark of a control that opens a web page in the browser, outside the window. */
export function OutsideMark({ size = 14 }: { size?: number }) {
  return <ExternalLink className="outside-mark" size={size} aria-hidden="true" />;
}
