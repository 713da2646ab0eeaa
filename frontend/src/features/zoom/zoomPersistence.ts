import { createListenerMiddleware, isAnyOf } from '@reduxjs/toolkit';
import { STORAGE_KEYS, writeLocal } from '../../clients/storage';
import { resetZoom, setZoomLevel, zoomIn, zoomOut, type ZoomState } from './zoomSlice';

// Writes the zoom level after each zoom action, so it survives a restart.
export const zoomPersistence = createListenerMiddleware();

zoomPersistence.startListening({
  matcher: isAnyOf(setZoomLevel, zoomIn, zoomOut, resetZoom),
  effect: (_action, api) => {
    const { level } = (api.getState() as { zoom: ZoomState }).zoom;
    writeLocal(STORAGE_KEYS.zoomLevel, String(level), 'Failed to persist zoom level:');
  },
});
