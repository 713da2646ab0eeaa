// The notification banner's state: the experiment flag's payload, minus the
// variants the user has dismissed, with its HTML reduced to inline text
// formatting and links.

import DOMPurify from 'dompurify';
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { FlagVariant } from '../../clients/analytics';
import { NOTIFICATION_BANNER_FLAG } from '../../clients/flags';
import { selectFlagVariant, useFeatureFlag } from '../signIn';
import { useAppSelector } from '../../app/hooks';
import { readLocal, STORAGE_KEYS } from '../../clients/storage';
import { getCachedBannerFlag } from './bannerCache';

export interface NotificationState {
  isEnabled: boolean;
  message: string | null;
  html: string | null;
  variant: string | null;
}

export const BANNER_OFF: NotificationState = { isEnabled: false, message: null, html: null, variant: null };

const BANNER_TAGS = ['a', 'b', 'strong', 'i', 'em', 'u', 'br', 'p', 'span'];
const BANNER_ATTRIBUTES = ['href', 'target', 'rel'];

export function sanitizeBannerHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: BANNER_TAGS,
    ALLOWED_ATTR: BANNER_ATTRIBUTES,
    ALLOW_DATA_ATTR: false,
  });
}

export function readDismissedBanners(): string[] {
  const stored = readLocal(STORAGE_KEYS.dismissedNotificationBanner, 'Failed to read dismissed banner state:');
  if (stored === null) return [];
  try {
    const parsed: unknown = JSON.parse(stored);
    return Array.isArray(parsed) ? parsed.filter((key): key is string => typeof key === 'string') : [];
  } catch {
    return [];
  }
}

export function storeDismissedBanner(variant: string): void {
  const dismissed = readDismissedBanners();
  if (dismissed.includes(variant)) return;
  try {
    window.localStorage.setItem(STORAGE_KEYS.dismissedNotificationBanner, JSON.stringify([...dismissed, variant]));
  } catch (error) {
    console.error('Failed to save dismissed banner state:', error);
  }
}

const textField = (payload: Record<string, unknown>, field: string) =>
  typeof payload[field] === 'string' && payload[field] !== '' ? (payload[field] as string) : null;

export function bannerState(flag: FlagVariant | undefined, dismissed: readonly string[]): NotificationState {
  if (!flag?.value || flag.payload === null || typeof flag.payload !== 'object') return BANNER_OFF;
  const payload = flag.payload as Record<string, unknown>;
  const message = textField(payload, 'message');
  const html = textField(payload, 'html');
  const variant = flag.key ?? '';
  if ((message === null && html === null) || variant === '' || dismissed.includes(variant)) return BANNER_OFF;
  return { isEnabled: true, message, html, variant };
}

// The banner's state and its dismissal; a dismissed variant stays hidden
// for good, a new variant key shows the banner again.
export function useNotificationBanner(): { notificationState: NotificationState; dismiss: () => void } {
  const flag = useFeatureFlag(NOTIFICATION_BANNER_FLAG);
  const variant = useAppSelector((state) => selectFlagVariant(state, NOTIFICATION_BANNER_FLAG));
  const [dismissed, setDismissed] = useState(readDismissedBanners);
  useEffect(() => {
    if (flag.error !== undefined) console.error('Failed to fetch feature flags:', flag.error);
  }, [flag.error]);
  const notificationState = useMemo(
    () => (flag.error !== undefined ? BANNER_OFF : bannerState(variant, dismissed)),
    [flag.error, variant, dismissed],
  );
  const dismiss = useCallback(() => {
    const key = notificationState.variant;
    if (key === null) return;
    storeDismissedBanner(key);
    setDismissed((keys) => (keys.includes(key) ? keys : [...keys, key]));
  }, [notificationState.variant]);
  return { notificationState, dismiss };
}

// The banner above the login page: the flag as last read while someone was
// signed in, under the same rule; nothing is fetched for it.
export function useLoginBanner(): { notificationState: NotificationState; dismiss: () => void } {
  const variant = useAppSelector(getCachedBannerFlag);
  const [dismissed, setDismissed] = useState(readDismissedBanners);
  const notificationState = useMemo(() => bannerState(variant ?? undefined, dismissed), [variant, dismissed]);
  const dismiss = useCallback(() => {
    const key = notificationState.variant;
    if (key === null) return;
    storeDismissedBanner(key);
    setDismissed((keys) => (keys.includes(key) ? keys : [...keys, key]));
  }, [notificationState.variant]);
  return { notificationState, dismiss };
}

// Links without a scheme are web addresses.
export function bannerLinkTarget(href: string): string {
  return /^[a-z][a-z0-9+.-]*:/i.test(href) ? href : `https://${href}`;
}
