// The messages between the app's page and the preview frame (the generated
// app, served by whatever holds the preview port). Both sides parse what
// they receive; anything that is not a well-formed message of this version
// is dropped. The agent that answers inside the frame imports this module
// too, so it must stay free of imports.

export const CHANNEL = 'velmora-preview';
export const CONTRACT_VERSION = 1;

export interface GridColumn {
  field: string;
  headerName?: string;
}

export type GridRow = Record<string, unknown>;

export type FromFrame =
  | { type: 'ready' }
  | { type: 'component-picked'; componentId: string }
  // The data view's app asks for its artifact to run again.
  | { type: 'execute-artifact'; artifactId: string }
  | { type: 'chart'; id: string; svg: string }
  | { type: 'out-of-range'; id: string }
  | { type: 'error'; id: string; message: string }
  | { type: 'grid'; id: string; columnDefs: GridColumn[]; rowData: GridRow[] }
  | { type: 'not-found'; id: string };

export type ToFrame =
  | { type: 'capture-chart'; id: string; index: number; width: number; height: number }
  | { type: 'grid-data'; id: string; componentId: string };

// What actually travels: the message inside a tagged, versioned envelope.
export type Envelope<M> = M & { channel: typeof CHANNEL; version: typeof CONTRACT_VERSION };

export function envelope<M extends FromFrame | ToFrame>(message: M): Envelope<M> {
  return { ...message, channel: CHANNEL, version: CONTRACT_VERSION };
}

type Fields = Record<string, unknown>;
const isRecord = (value: unknown): value is Fields =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';
const isId = (value: unknown): value is string => isText(value) && value.length > 0 && value.length <= 200;
// Captured images are bounded, so that a page cannot make the report huge.
const isDimension = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value > 0 && value <= 10000;

function opened(data: unknown): Fields | null {
  if (!isRecord(data) || data.channel !== CHANNEL || data.version !== CONTRACT_VERSION) return null;
  return isText(data.type) ? data : null;
}

function parseColumns(value: unknown): GridColumn[] | null {
  if (!Array.isArray(value)) return null;
  const columns: GridColumn[] = [];
  for (const column of value) {
    if (!isRecord(column) || !isText(column.field)) continue;
    columns.push(
      isText(column.headerName) ? { field: column.field, headerName: column.headerName } : { field: column.field },
    );
  }
  return columns;
}

export function parseFromFrame(data: unknown): FromFrame | null {
  const m = opened(data);
  if (!m) return null;
  switch (m.type) {
    case 'ready':
      return { type: 'ready' };
    case 'component-picked':
      return isId(m.componentId) ? { type: 'component-picked', componentId: m.componentId } : null;
    case 'execute-artifact':
      return isId(m.artifactId) ? { type: 'execute-artifact', artifactId: m.artifactId } : null;
    case 'chart':
      return isId(m.id) && isText(m.svg) ? { type: 'chart', id: m.id, svg: m.svg } : null;
    case 'out-of-range':
    case 'not-found':
      return isId(m.id) ? { type: m.type, id: m.id } : null;
    case 'error':
      return isId(m.id) ? { type: 'error', id: m.id, message: isText(m.message) ? m.message : 'unknown error' } : null;
    case 'grid': {
      const columnDefs = parseColumns(m.columnDefs);
      if (!isId(m.id) || !columnDefs || !Array.isArray(m.rowData)) return null;
      return { type: 'grid', id: m.id, columnDefs, rowData: m.rowData.filter(isRecord) };
    }
    default:
      return null;
  }
}

export function parseToFrame(data: unknown): ToFrame | null {
  const m = opened(data);
  if (!m) return null;
  switch (m.type) {
    case 'capture-chart':
      if (!isId(m.id) || !isDimension(m.width) || !isDimension(m.height)) return null;
      if (typeof m.index !== 'number' || !Number.isInteger(m.index)) return null;
      return { type: 'capture-chart', id: m.id, index: m.index, width: m.width, height: m.height };
    case 'grid-data':
      return isId(m.id) && isId(m.componentId) ? { type: 'grid-data', id: m.id, componentId: m.componentId } : null;
    default:
      return null;
  }
}

// The frame's window.name carries what the embedding tells the app: which
// component it shows ("app_preview" for the whole app) and, where known, the
// colour scheme and the artifact.
export interface FrameName {
  component_id: string;
  color_scheme?: 'light' | 'dark';
  artifact_id?: string;
}

export const WHOLE_APP = 'app_preview';

export function encodeFrameName(name: FrameName): string {
  return JSON.stringify(name);
}

export function decodeFrameName(text: string): FrameName | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value) || !isId(value.component_id)) return null;
  const name: FrameName = { component_id: value.component_id };
  if (value.color_scheme === 'light' || value.color_scheme === 'dark') name.color_scheme = value.color_scheme;
  if (isId(value.artifact_id)) name.artifact_id = value.artifact_id;
  return name;
}
