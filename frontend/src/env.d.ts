/// <reference types="vite/client" />

import type { BuildSettings } from '../build-settings';

declare global {
  const __VELMORA_BUILD_SETTINGS__: BuildSettings;
  const __VELMORA_ANALYTICS_SDK__: boolean;
}
