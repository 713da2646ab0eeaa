import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { readLocal, STORAGE_KEYS, writeLocal } from '../clients/storage';

// The colour scheme of every screen, the sign-in and start-up ones
// included: the stored preference and the scheme it resolves to.

export type ColorScheme = 'light' | 'dark';
export type ThemePreference = 'system' | 'light' | 'dark';

export interface ThemeState {
  colorScheme: ColorScheme;
  themePreference: ThemePreference;
}

function storedThemePreference(): ThemePreference {
  const value = readLocal(STORAGE_KEYS.themePreference, 'Failed to retrieve persisted theme preference:');
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system';
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

// The operating system's scheme now; "light" where there is no window.
export function systemScheme(): ColorScheme {
  if (typeof window === 'undefined' || !window.matchMedia) return 'light';
  return window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
}

// The system's scheme followed live: `onChange` with each new scheme; the
// answer stops following.
export function followSystemScheme(onChange: (scheme: ColorScheme) => void): () => void {
  if (typeof window === 'undefined' || !window.matchMedia) return () => undefined;
  const query = window.matchMedia(DARK_QUERY);
  const listener = (event: MediaQueryListEvent) => onChange(event.matches ? 'dark' : 'light');
  query.addEventListener('change', listener);
  return () => query.removeEventListener('change', listener);
}

export function resolveScheme(preference: ThemePreference, system: ColorScheme): ColorScheme {
  return preference === 'system' ? system : preference;
}

// The defaults, with the stored preference and the system's scheme read at
// this moment: the first frame of the app already has the scheme it keeps,
// instead of a light one until an effect after the paint resolves it.
export function defaultThemeState(): ThemeState {
  const themePreference = storedThemePreference();
  return { colorScheme: resolveScheme(themePreference, systemScheme()), themePreference };
}

const themeSlice = createSlice({
  name: 'theme',
  initialState: defaultThemeState,
  reducers: {
    setColorScheme(state, action: PayloadAction<ColorScheme>) {
      state.colorScheme = action.payload;
    },
    setThemePreference(state, action: PayloadAction<ThemePreference>) {
      state.themePreference = action.payload;
      writeLocal(STORAGE_KEYS.themePreference, action.payload, 'Failed to persist theme preference:');
    },
  },
});

export const { setColorScheme, setThemePreference } = themeSlice.actions;
export const themeReducer = themeSlice.reducer;

type ThemeRoot = { theme: ThemeState };
export const getColorScheme = (s: ThemeRoot) => s.theme.colorScheme;
export const getThemePreference = (s: ThemeRoot) => s.theme.themePreference;
