import { forwardRef, type AnchorHTMLAttributes, type MouseEvent } from 'react';
import { openLink } from './openExternal';

export type ExternalLinkProps = Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'target' | 'rel'> & { href: string };

// A link that leaves the app: it opens in a new browsing context, which in
// the desktop window means the system browser, through the shell (a refusal
// is shown to the user).
export const ExternalLink = forwardRef<HTMLAnchorElement, ExternalLinkProps>(function ExternalLink(
  { href, onClick, ...rest },
  ref,
) {
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(event);
    if (event.defaultPrevented) return;
    event.preventDefault();
    void openLink(href);
  };
  return <a ref={ref} href={href} target="_blank" rel="noopener noreferrer" onClick={open} {...rest} />;
});
