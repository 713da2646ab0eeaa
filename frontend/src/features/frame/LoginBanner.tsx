// The notification banner above the login page.

import './frame.css';
import { NotificationBanner } from './NotificationBanner';
import { useLoginBanner } from './notificationBanner';

export function LoginBanner() {
  const { notificationState, dismiss } = useLoginBanner();
  if (!notificationState.isEnabled) return null;
  return (
    <div className="login-banner">
      <NotificationBanner notificationState={notificationState} onDismiss={dismiss} />
    </div>
  );
}
