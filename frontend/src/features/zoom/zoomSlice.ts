import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { readLocal, STORAGE_KEYS } from '../../clients/storage';

export const MIN_ZOOM = 0.6;
export const MAX_ZOOM = 2.0;
export const ZOOM_STEP = 0.2;

export interface ZoomState {
  level: number;
}

const clamp = (level: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, level));

// The stored level when its leading number lies within the bounds, else 1.
export function storedZoomLevel(): number {
  const text = readLocal(STORAGE_KEYS.zoomLevel, 'Failed to retrieve persisted zoom level:');
  if (text === null) return 1;
  const level = Number.parseFloat(text);
  return Number.isFinite(level) && level >= MIN_ZOOM && level <= MAX_ZOOM ? level : 1;
}

const zoomSlice = createSlice({
  name: 'zoom',
  initialState: (): ZoomState => ({ level: storedZoomLevel() }),
  reducers: {
    setZoomLevel(state, action: PayloadAction<number>) {
      state.level = clamp(action.payload);
    },
    zoomIn(state) {
      state.level = Math.min(MAX_ZOOM, state.level + ZOOM_STEP);
    },
    zoomOut(state) {
      state.level = Math.max(MIN_ZOOM, state.level - ZOOM_STEP);
    },
    resetZoom(state) {
      state.level = 1;
    },
  },
});

export const { setZoomLevel, zoomIn, zoomOut, resetZoom } = zoomSlice.actions;
export const zoomReducer = zoomSlice.reducer;
export const selectZoomLevel = (state: { zoom: ZoomState }) => state.zoom.level;
