// The experiment flags the front end reads, by the keys the experiment
// service knows them under.

import type { FlagVariant } from './analytics';

export const ENABLE_DATA_VIEWS = 'enable-data-views';
export const ENABLE_PDF_EXPORT = 'enable-pdf-export';
export const ENABLE_LIVE_CHAT = 'velmora-studio-enable-support-modal';
export const ENABLE_USER_SETTINGS = 'enable-user-settings';
export const ENABLE_TEAMS = 'ff-enable-teams-ui';
export const ENABLE_EULA = 'enable-eula';
export const ENABLE_DUCKDB = 'enable-duckdb';
export const NOTIFICATION_BANNER_FLAG = 'notification-banner';

export const FLAG_KEYS = [
  ENABLE_DATA_VIEWS,
  ENABLE_PDF_EXPORT,
  ENABLE_LIVE_CHAT,
  ENABLE_USER_SETTINGS,
  ENABLE_TEAMS,
  ENABLE_EULA,
  ENABLE_DUCKDB,
  NOTIFICATION_BANNER_FLAG,
] as const;

// On only for the exact values "on" and "true".
export function isFlagOn(variant: FlagVariant | undefined): boolean {
  return variant?.value === 'on' || variant?.value === 'true';
}
