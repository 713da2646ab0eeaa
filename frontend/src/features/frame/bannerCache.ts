// The notification banner's flag as last read for a signed-in user. It
// outlives a sign-out or an expired session (the request cache does not), so
// that the login page can show the banner without reading flags while
// nobody is signed in.

import { createSlice } from '@reduxjs/toolkit';
import type { FlagVariant } from '../../clients/analytics';
import { NOTIFICATION_BANNER_FLAG } from '../../clients/flags';
import { settingsApi } from '../signIn';

export interface BannerCacheState {
  variant: FlagVariant | null;
}

const bannerCacheSlice = createSlice({
  name: 'bannerCache',
  initialState: { variant: null } as BannerCacheState,
  reducers: {},
  extraReducers: (builder) => {
    builder.addMatcher(settingsApi.endpoints.getFeatureFlags.matchFulfilled, (state, action) => {
      state.variant = action.payload.flags[NOTIFICATION_BANNER_FLAG] ?? null;
    });
  },
});

export const bannerCacheReducer = bannerCacheSlice.reducer;
export const getCachedBannerFlag = (s: { bannerCache: BannerCacheState }) => s.bannerCache.variant;
