import { describe, expect, it } from 'vitest';
import {
  deriveStatus,
  pollInterval,
  relevantDeployment,
  statusLine,
  type AppDetails,
  type BuildRecord,
  type PlatformDeploymentRecord,
  type Deployment,
  type StatusLineInput,
} from './deploymentStatus';

const T = (hour: number) => `2026-03-05T${String(hour).padStart(2, '0')}:00:00Z`;

describe('relevantDeployment', () => {
  const cloudOld: Deployment = { id: 'c1', platform: 'velmora_cloud', app_id: 'a', updated_at: T(1) };
  const cloudNew: Deployment = { id: 'c2', platform: 'velmora_cloud', app_id: 'b', created_at: T(3) };
  const bastion: Deployment = { id: 'b1', platform: 'tessal_bastion', app_id: 'slug', updated_at: T(5) };

  it.each([
    ['the newest of the platform, by update else creation', [cloudOld, bastion, cloudNew], 'velmora_cloud', 'c2'],
    ['the only one of the platform', [cloudOld, bastion, cloudNew], 'tessal_bastion', 'b1'],
    ['the first of any platform when none is of this one', [cloudOld, cloudNew], 'tessal_bastion', 'c1'],
    ['none from an empty list', [], 'velmora_cloud', null],
  ] as const)('%s', (_name, list, platform, id) => {
    expect(relevantDeployment(list, platform)?.id ?? null).toBe(id);
  });
});

describe('deriveStatus', () => {
  const platform = (
    builds: BuildRecord[],
    deployments: PlatformDeploymentRecord[] = [{ status: 'running', workspace: false, created_at: T(4) }],
  ): AppDetails => ({ app: { builds, deployments } });

  it.each<[string, 'velmora_cloud' | 'tessal_bastion', AppDetails | null, string | null]>([
    ['the cloud reports its own status', 'velmora_cloud', { app: { status: 'RUNNING' } }, 'RUNNING'],
    ['the cloud without an app', 'velmora_cloud', { reconciled: true }, null],
    ['no details at all', 'tessal_bastion', null, null],
    [
      'a queued build wins over a running deployment',
      'tessal_bastion',
      platform([{ status: 'queued', created_at: T(1) }]),
      'QUEUED',
    ],
    [
      'the later of first and last build decides',
      'tessal_bastion',
      platform([
        { status: 'success', created_at: T(1) },
        { status: 'other', created_at: T(2) },
        { status: 'building', created_at: T(6) },
      ]),
      'BUILDING',
    ],
    [
      'a failed build newer than the running deployment',
      'tessal_bastion',
      platform([{ status: 'failed', created_at: T(6) }]),
      'RUNNING_WITH_FAILED_BUILD',
    ],
    [
      'a cancelled build newer than the running deployment',
      'tessal_bastion',
      platform([{ status: 'CANCELLED', created_at: T(6) }]),
      'RUNNING_WITH_FAILED_BUILD',
    ],
    [
      'a newer finished build gives its own status',
      'tessal_bastion',
      platform([{ status: 'built', created_at: T(6) }]),
      'BUILT',
    ],
    [
      'a build older than the deployment gives the deployment status',
      'tessal_bastion',
      platform([{ status: 'failed', created_at: T(2) }]),
      'RUNNING',
    ],
    [
      'workspace deployments are not the app',
      'tessal_bastion',
      platform(
        [],
        [
          { status: 'stopped', workspace: true, created_at: T(1) },
          { status: 'failing', workspace: false, created_at: T(1) },
        ],
      ),
      'FAILING',
    ],
    ['only a build', 'tessal_bastion', platform([{ status: 'built', created_at: T(1) }], []), 'BUILT'],
    ['empty lists', 'tessal_bastion', platform([], []), null],
  ])('%s', (_name, on, details, expected) => {
    expect(deriveStatus(on, details)).toBe(expected);
  });
});

describe('pollInterval', () => {
  it.each<[number, (string | null)[]]>([
    [
      5_000,
      [
        'UPLOADING',
        'CHECKING',
        'BUILDING',
        'STARTING',
        'STOPPING',
        'DEPLOYING',
        'REDEPLOYING',
        'ASSUMED_RESTART',
        'QUEUED',
      ],
    ],
    [
      15_000,
      [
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
      ],
    ],
    [120_000, ['DEPLOYED_BY_OTHER_PLATFORM']],
    [60_000, [null, 'CONNECTION_FAILED', 'RUNNING_WITH_FAILED_BUILD', 'SOMETHING_NEW']],
  ])('%i ms', (ms, statuses) => {
    for (const status of statuses) expect([status, pollInterval(status)]).toEqual([status, ms]);
  });
});

describe('statusLine', () => {
  const base: StatusLineInput = {
    platform: 'velmora_cloud',
    published: true,
    status: 'RUNNING',
    error: null,
    appId: 'app-1',
    publishedAt: '2026-03-05T15:07:00Z',
    isViewPrivate: false,
    visibilityChange: null,
    visibilityPending: false,
    timeZone: 'America/New_York',
  };

  it.each<[string, Partial<StatusLineInput>, { text: string; viewLogs: boolean } | null]>([
    [
      'never published',
      { published: false, status: null, appId: null },
      {
        text: 'Your app has not yet been published',
        viewLogs: false,
      },
    ],
    ['uploading', { status: 'UPLOADING' }, { text: 'Uploading app (1-5m)...', viewLogs: false }],
    ['building', { status: 'BUILDING' }, { text: 'Building app (1-5m)...', viewLogs: false }],
    ['starting', { status: 'STARTING' }, { text: 'Starting app...', viewLogs: false }],
    ['another step', { status: 'REDEPLOYING' }, { text: 'Publishing app...', viewLogs: false }],
    [
      'a failure with its error',
      { status: 'BUILD_FAILED', error: 'quota exceeded' },
      {
        text: 'quota exceeded',
        viewLogs: true,
      },
    ],
    [
      'a failure without an app id has no logs',
      { status: 'CONNECTION_FAILED', appId: null, published: false },
      {
        text: 'There was an issue publishing your app',
        viewLogs: false,
      },
    ],
    ['a public cloud app', {}, { text: 'Your public app was published on March 5, 10:07 AM EST', viewLogs: false }],
    [
      'a private cloud app',
      { isViewPrivate: true },
      {
        text: 'Your private app was published on March 5, 10:07 AM EST',
        viewLogs: false,
      },
    ],
    [
      'a hosting-platform app',
      { platform: 'tessal_bastion', isViewPrivate: null },
      {
        text: 'Your app was published on March 5, 10:07 AM EST',
        viewLogs: false,
      },
    ],
    [
      'after a visibility change',
      { visibilityChange: { isPrivate: true, at: new Date('2026-07-01T12:30:00Z') } },
      {
        text: 'Your app was made private on July 1, 8:30 AM EDT',
        viewLogs: false,
      },
    ],
    ['while the visibility request runs', { visibilityPending: true }, null],
  ])('%s', (_name, change, expected) => {
    expect(statusLine({ ...base, ...change })).toEqual(expected);
  });
});
