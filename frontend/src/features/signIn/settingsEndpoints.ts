import { analytics, type FlagVariant } from '../../clients/analytics';
import { errorMessage } from '../../errors';
import { FLAG_KEYS } from '../../clients/flags';
import { queryApi } from '../../app/queryApi';

export interface StudioSettings {
  tb_client_url?: string | null;
  custom_ai_provider_url?: string | null;
  [field: string]: unknown;
}

export interface FeatureFlags {
  flags: Record<string, FlagVariant>;
}

// A change of the settings is on its way: what a read says meanwhile may
// be from before it.
export const isSavingSettings = (state: { queryApi: { mutations: Record<string, unknown> } }) =>
  Object.values(state.queryApi.mutations).some((entry) => {
    const mutation = entry as { endpointName?: string; status?: string } | undefined;
    return mutation?.endpointName === 'updateStudioSettings' && mutation.status === 'pending';
  });

export const SHARED_INIT_SESSION = 'shared-init-session';

export const settingsApi = queryApi.injectEndpoints({
  endpoints: (build) => ({
    getStudioSettings: build.query<StudioSettings, void>({
      query: () => ({ path: '/ai-studio/settings' }),
      keepUnusedDataFor: 0,
      providesTags: ['Settings'],
    }),
    updateStudioSettings: build.mutation<StudioSettings, Partial<StudioSettings>>({
      // Once accepted, the service holds the settings as read with the
      // fields sent changed; what the answer carries is not relied on (the
      // service may only acknowledge the change). A read sent before it (the
      // settings page opened again while the change was on its way) tells of
      // the settings before: it is let land, and the change is put over it
      // before the change counts as ended, so that no one takes the older
      // settings for the current ones.
      queryFn: async (body, { dispatch, getState }, _options, baseQuery) => {
        const userOf = () => (getState() as { auth: { user: { id?: string } | null } }).auth.user?.id ?? null;
        const user = userOf();
        const result = await baseQuery({ path: '/ai-studio/settings', method: 'PATCH', body });
        if (result.error !== undefined) return { error: result.error };
        await dispatch(settingsApi.util.getRunningQueryThunk('getStudioSettings', undefined));
        // Signed out meanwhile (and maybe another user in): the settings
        // read now are not those the change was made to.
        const read =
          userOf() === user ? settingsApi.endpoints.getStudioSettings.select()(getState() as never).data : undefined;
        if (read !== undefined) {
          dispatch(
            settingsApi.util.upsertQueryEntries(
              [{ endpointName: 'getStudioSettings', arg: undefined, value: { ...read, ...body } }],
              { ignoreEarlierFetches: true, keepRequestState: true },
            ),
          );
        }
        return { data: result.data as StudioSettings };
      },
      invalidatesTags: ['Settings'],
    }),
    testAiProviderToolCalls: build.query<unknown, void>({
      query: () => ({
        path: '/ai-studio/settings/test-tool-calls',
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
      }),
      providesTags: ['Settings'],
    }),
    initSession: build.mutation<unknown, { user_id: string }>({
      query: ({ user_id }) => ({ path: '/auth/session', method: 'POST', headers: { 'X-User-Id': user_id } }),
      invalidatesTags: ['Teams', 'ProjectsList'],
    }),
    getEulaStatus: build.query<{ user_has_accepted?: boolean; [field: string]: unknown }, void>({
      query: () => ({ path: '/ai-studio/eula/status' }),
      providesTags: ['EulaStatus'],
    }),
    acceptEula: build.mutation<{ version?: string; [field: string]: unknown }, void>({
      query: () => ({
        path: '/ai-studio/eula/accept',
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
      }),
      invalidatesTags: ['EulaStatus'],
    }),
    // Served by the analytics SDK's experiment client, for the identity it
    // holds; the argument keeps one entry per user.
    getFeatureFlags: build.query<FeatureFlags, { userId: string }>({
      queryFn: async () => {
        try {
          return { data: { flags: await analytics().fetchVariants(FLAG_KEYS) } };
        } catch (error) {
          return { error: { status: 500, data: errorMessage(error) } };
        }
      },
      keepUnusedDataFor: 600,
      providesTags: (_r, _e, { userId }) => [{ type: 'FeatureFlags', id: userId }],
    }),
    getPublishedAppDetails: build.query<unknown, { app_id: string; [field: string]: unknown }>({
      query: (body) => ({ path: '/velmora_cloud/apps/details', method: 'POST', body }),
      providesTags: (_r, _e, { app_id }) => [{ type: 'PublishedAppDetails', id: app_id }],
    }),
    updatePublishedAppMetadata: build.mutation<unknown, { app_id: string; [field: string]: unknown }>({
      query: (body) => ({ path: '/velmora_cloud/apps/update-metadata', method: 'POST', body }),
      invalidatesTags: (_r, _e, { app_id }) => [{ type: 'PublishedAppDetails', id: app_id }],
    }),
  }),
});

export const { useGetStudioSettingsQuery, useGetFeatureFlagsQuery } = settingsApi;
