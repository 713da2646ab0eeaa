// What the publish panel knows about a project's deployment, worked out
// from plain records: which deployment counts for the current sign-in, the
// status its details imply, how often to ask again and the line to show.

export type Platform = 'velmora_cloud' | 'tessal_bastion';
export type SignInMethod = 'VELMORA_CLOUD' | 'TESSAL_BASTION';

export interface Deployment {
  id?: string | null;
  platform?: string | null;
  app_id?: string | null;
  host?: string | null;
  created_at?: string | null;
  updated_at?: string | null;
}

export interface BuildRecord {
  status?: string | null;
  created_at?: string | null;
}

export interface PlatformDeploymentRecord {
  status?: string | null;
  workspace?: boolean | null;
  created_at?: string | null;
  updated_at?: string | null;
}

export interface AppDetails {
  reconciled?: boolean;
  app?: {
    status?: string | null;
    app_url?: string | null;
    is_view_private?: boolean | null;
    builds?: BuildRecord[] | null;
    deployments?: PlatformDeploymentRecord[] | null;
  } | null;
}

export const PLATFORM_NAMES: Record<Platform, string> = {
  velmora_cloud: 'Velmora Cloud',
  tessal_bastion: 'Tessal Bastion',
};

export function platformOf(method: SignInMethod): Platform {
  return method === 'TESSAL_BASTION' ? 'tessal_bastion' : 'velmora_cloud';
}

// A status that means the platform is still working on the app; such a
// status is not overwritten by a failed or reconciled check.
export const DEPLOYING_STATUSES: ReadonlySet<string> = new Set([
  'BUILDING',
  'STARTING',
  'DEPLOYING',
  'REDEPLOYING',
  'ASSUMED_RESTART',
]);

export function isDeploying(status: string | null): boolean {
  return status !== null && DEPLOYING_STATUSES.has(status);
}

function time(text: string | null | undefined): number {
  if (!text) return Number.NaN;
  return Date.parse(text);
}

// The deployment that counts for `platform`: its most recently updated
// (else created) one; without one of that platform, the first of any.
export function relevantDeployment(
  deployments: readonly Deployment[] | null | undefined,
  platform: Platform,
): Deployment | null {
  if (!deployments || deployments.length === 0) return null;
  let best: Deployment | null = null;
  let bestTime = Number.NEGATIVE_INFINITY;
  for (const deployment of deployments) {
    if (deployment.platform !== platform) continue;
    const at = time(deployment.updated_at ?? deployment.created_at);
    const comparable = Number.isNaN(at) ? Number.NEGATIVE_INFINITY : at;
    if (best === null || comparable > bestTime) {
      best = deployment;
      bestTime = comparable;
    }
  }
  return best ?? deployments[0] ?? null;
}

export function isPublishedOn(deployment: Deployment | null, platform: Platform): boolean {
  return !!deployment?.app_id && deployment.platform === platform;
}

function upper(status: string | null | undefined): string | null {
  return status ? status.toUpperCase() : null;
}

const BUILD_WINS = new Set(['QUEUED', 'BUILDING', 'STARTING']);

// The status the details answer implies, upper-cased; null when it says
// nothing.
export function deriveStatus(platform: Platform, details: AppDetails | null | undefined): string | null {
  const app = details?.app;
  if (!app) return null;
  if (platform === 'velmora_cloud') return upper(app.status);
  const builds = app.builds ?? [];
  const first = builds[0];
  const last = builds[builds.length - 1];
  const build = first && last ? (time(last.created_at) > time(first.created_at) ? last : first) : undefined;
  const deployment = (app.deployments ?? []).find((d) => d.workspace === false);
  const buildStatus = upper(build?.status);
  const deploymentStatus = upper(deployment?.status);
  if (buildStatus && BUILD_WINS.has(buildStatus)) return buildStatus;
  if (build && deployment) {
    const deployedAt = time(deployment.created_at ?? deployment.updated_at);
    if (time(build.created_at) > deployedAt) {
      if ((buildStatus === 'FAILED' || buildStatus === 'CANCELLED') && deploymentStatus === 'RUNNING') {
        return 'RUNNING_WITH_FAILED_BUILD';
      }
      return buildStatus ?? deploymentStatus;
    }
  }
  return deploymentStatus ?? buildStatus ?? null;
}

const FAST = new Set([
  'UPLOADING',
  'CHECKING',
  'BUILDING',
  'STARTING',
  'STOPPING',
  'DEPLOYING',
  'REDEPLOYING',
  'ASSUMED_RESTART',
  'QUEUED',
]);
const STEADY = new Set([
  'FAILING',
  'RUNNING',
  'BUILD_COMPLETED',
  'BUILD_FAILED',
  'FAILED',
  'STOPPED',
  'PENDING',
  'CREATED',
  'BUILT',
  'CANCELLED',
]);

// Milliseconds until the next status check.
export function pollInterval(status: string | null): number {
  if (status === null) return 60_000;
  if (FAST.has(status)) return 5_000;
  if (STEADY.has(status)) return 15_000;
  if (status === 'DEPLOYED_BY_OTHER_PLATFORM') return 120_000;
  return 60_000;
}

export const FAILURE_STATUSES: ReadonlySet<string> = new Set([
  'BUILD_FAILED',
  'FAILING',
  'FAILED',
  'STOPPING',
  'STOPPED',
  'CANCELLED',
  'CONNECTION_FAILED',
]);

const PROGRESS_TEXT: Record<string, string> = {
  UPLOADING: 'Uploading app (1-5m)...',
  BUILDING: 'Building app (1-5m)...',
  STARTING: 'Starting app...',
};
const OTHER_PROGRESS = new Set(['QUEUED', 'DEPLOYING', 'REDEPLOYING', 'ASSUMED_RESTART']);

export function isInProgress(status: string | null): boolean {
  return status !== null && (status in PROGRESS_TEXT || OTHER_PROGRESS.has(status));
}

// "<long month> <day>, <hour>:<minute> <AM|PM> <zone>", in US English.
export function formatPublishedDate(at: Date, timeZone?: string): string {
  const zone = timeZone ? { timeZone } : {};
  const day = new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric', ...zone }).format(at);
  const clock = new Intl.DateTimeFormat('en-US', {
    hour: 'numeric',
    minute: '2-digit',
    timeZoneName: 'short',
    ...zone,
  }).format(at);
  return `${day}, ${clock}`;
}

export interface StatusLineInput {
  platform: Platform;
  published: boolean;
  status: string | null;
  error: string | null;
  appId: string | null;
  // The publish date: the deployment's update, else creation time.
  publishedAt: string | null;
  // Cloud apps: the visibility the details report.
  isViewPrivate: boolean | null;
  visibilityChange: { isPrivate: boolean; at: Date } | null;
  visibilityPending: boolean;
  timeZone?: string;
}

export interface StatusLine {
  text: string;
  // Whether " · View logs" follows, opening the app's settings page.
  viewLogs: boolean;
}

export function statusLine(input: StatusLineInput): StatusLine | null {
  const { status } = input;
  if (status !== null && status in PROGRESS_TEXT) return { text: PROGRESS_TEXT[status]!, viewLogs: false };
  if (status !== null && OTHER_PROGRESS.has(status)) return { text: 'Publishing app...', viewLogs: false };
  if (status !== null && FAILURE_STATUSES.has(status)) {
    return { text: input.error || 'There was an issue publishing your app', viewLogs: !!input.appId };
  }
  if (input.visibilityChange) {
    const word = input.visibilityChange.isPrivate ? 'private' : 'public';
    return {
      text: `Your app was made ${word} on ${formatPublishedDate(input.visibilityChange.at, input.timeZone)}`,
      viewLogs: false,
    };
  }
  if (input.visibilityPending) return null;
  if (!input.published) return { text: 'Your app has not yet been published', viewLogs: false };
  const kind =
    input.platform === 'velmora_cloud' && input.isViewPrivate !== null
      ? input.isViewPrivate
        ? 'private '
        : 'public '
      : '';
  const at = input.publishedAt ? new Date(input.publishedAt) : null;
  const when = at && !Number.isNaN(at.getTime()) ? ` on ${formatPublishedDate(at, input.timeZone)}` : '';
  return { text: `Your ${kind}app was published${when}`, viewLogs: false };
}
