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

// The defaults, with the stored preference read at this moment.
export function defaultThemeState(): ThemeState {
  return { colorScheme: 'light', themePreference: storedThemePreference() };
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
