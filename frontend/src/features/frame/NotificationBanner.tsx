import { Callout, IconButton } from '@radix-ui/themes';
import { CloseIcon } from '../../ui/icons';
import { openLink } from '../../ui/openExternal';
import { useMemo, type MouseEvent } from 'react';
import { bannerLinkTarget, sanitizeBannerHtml, type NotificationState } from './notificationBanner';

export interface NotificationBannerProps {
  notificationState: NotificationState;
  onDismiss: () => void;
}

export function NotificationBanner({ notificationState, onDismiss }: NotificationBannerProps) {
  const { isEnabled, message, html } = notificationState;
  const safeHtml = useMemo(() => {
    if (html === null) return null;
    const cleaned = sanitizeBannerHtml(html);
    if (cleaned.trim() !== '') return cleaned;
    console.warn('NotificationBanner: HTML sanitization resulted in empty content.');
    return null;
  }, [html]);

  if (!isEnabled) return null;
  if (safeHtml === null && message === null) {
    console.warn('NotificationBanner: neither message nor html prop provided. Banner will not render.');
    return null;
  }

  // Links leave the app through the shell, never by navigating the page.
  const onClick = (event: MouseEvent<HTMLElement>) => {
    const link = (event.target as Element).closest('a');
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute('href');
    if (!href) return;
    void openLink(bannerLinkTarget(href));
  };

  return (
    <div role="status" aria-live="polite" className="notification-banner" data-testid="notification-banner">
      <Callout.Root color="iris" variant="soft" size="1" className="notification-banner-box">
        <div className="notification-banner-text" onClick={onClick}>
          {safeHtml !== null ? <div dangerouslySetInnerHTML={{ __html: safeHtml }} /> : message}
        </div>
        <IconButton size="1" variant="ghost" aria-label="Dismiss notification" onClick={onDismiss}>
          <CloseIcon />
        </IconButton>
      </Callout.Root>
    </div>
  );
}
