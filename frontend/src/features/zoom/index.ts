export { ZoomApplier, ZoomToast, useZoomKeyboard, useZoomMenuEvents, useZoomWheel } from './zoomHooks';
export { zoomPersistence } from './zoomPersistence';
export { resetZoom, setZoomLevel, zoomIn, zoomOut, zoomReducer } from './zoomSlice';
