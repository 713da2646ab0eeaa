// Files dropped on the window: the shell reports drags over the web view,
// drops with their paths and sizes, and leaves. A drop over the page is
// read through the bridge and handed on as a File when its name has an
// accepted extension and its size is within the limit; a file over the
// limit is never read (a drop of gigabytes would be read whole into the
// page first), only its facts are handed on.

import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { ShellWrapper, type Unlisten } from '../shell/ShellWrapper';
import {
  DRAG_DROP_EVENT,
  DRAG_LEAVE_EVENT,
  DRAG_OVER_EVENT,
  type DragDropPayload,
  type DragPosition as Position,
} from '../shell/commands';
import { fileNameOfPath, isAcceptedName, mimeTypeOf } from './fileFormats';

// What is known of a dropped file before it is read.
export interface DroppedFileFacts {
  name: string;
  type: string;
  size: number;
}

export interface ShellFileDropOptions {
  accepted: readonly string[];
  enabled: boolean;
  onFile: (file: File) => void;
  // A file larger than `maxBytes` is not read; `onTooLarge` gets its facts.
  maxBytes: number;
  onTooLarge: (facts: DroppedFileFacts) => void;
  // The page's zoom level (see pointerInBox).
  zoom: number;
}

export interface DropState {
  // Files are being dragged over the page, and over the zone itself.
  isDragging: boolean;
  isOverZone: boolean;
}

// The drag state, and `supersede`, which a page calls when the user takes
// a file another way (the chooser, the sample data, the remove control): a
// dropped file still being read is then not handed on.
export interface FileDrop extends DropState {
  supersede: () => void;
}

type Box = Pick<DOMRect, 'left' | 'right' | 'top' | 'bottom'>;

// The shell reports window pixels; the page's own pixels are larger by its
// zoom level.
export function pointerInBox(box: Box, position: Position, zoom: number): boolean {
  const x = position.x / zoom;
  const y = position.y / zoom;
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

function isOver(zone: RefObject<HTMLElement | null>, position: Position | undefined, zoom: number): boolean {
  const element = zone.current;
  return element !== null && position !== undefined && pointerInBox(element.getBoundingClientRect(), position, zoom);
}

export async function fileFromPath(path: string): Promise<File> {
  const name = fileNameOfPath(path);
  const bytes = await ShellWrapper.readFile(path);
  return new File([bytes as Uint8Array<ArrayBuffer>], name, { type: mimeTypeOf(name) });
}

export function useShellFileDrop(zone: RefObject<HTMLElement | null>, options: ShellFileDropOptions): FileDrop {
  const { enabled } = options;
  const [state, setState] = useState<DropState>({ isDragging: false, isOverZone: false });
  const latest = useRef(options);
  latest.current = options;
  // Each drop replaces the one before: a read still under way hands on
  // nothing once a later drop came, nor once the user took a file another
  // way, the intake was turned off or the page left (a read of a large
  // file takes a while, and the user goes on meanwhile).
  const drops = useRef(0);
  const supersede = useCallback(() => void ++drops.current, []);

  useEffect(() => {
    if (!enabled) {
      setState({ isDragging: false, isOverZone: false });
      return;
    }
    let stopped = false;
    const unlisteners: Unlisten[] = [];
    const keep = (unlisten: Unlisten) => (stopped ? unlisten() : unlisteners.push(unlisten));
    const listen = <T>(event: string, handler: (payload: T) => void) =>
      ShellWrapper.listen<T>(event, ({ payload }) => {
        if (!stopped && latest.current.enabled) handler(payload);
      })
        .then(keep)
        .catch((error: unknown) => console.warn(`Failed to listen to ${event}:`, error));

    void listen<{ position?: Position }>(DRAG_OVER_EVENT, (payload) =>
      setState({ isDragging: true, isOverZone: isOver(zone, payload?.position, latest.current.zoom) }),
    );
    void listen<null>(DRAG_LEAVE_EVENT, () => setState({ isDragging: false, isOverZone: false }));
    void listen<Partial<DragDropPayload> | null>(DRAG_DROP_EVENT, (payload) => {
      setState({ isDragging: false, isOverZone: false });
      const path = payload?.paths?.[0];
      if (!path) return;
      const drop = ++drops.current;
      const name = fileNameOfPath(path);
      const { accepted: types, maxBytes } = latest.current;
      if (!isAcceptedName(name, types)) {
        console.warn(`File type not accepted: ${name}. Accepted types: ${types.join(', ')}`);
        return;
      }
      const size = payload?.sizes?.[0];
      if (typeof size !== 'number' || !Number.isFinite(size) || size < 0) {
        console.error('Failed to read the dropped file:', `${name} is not a file that can be read`);
        return;
      }
      if (size > maxBytes) {
        latest.current.onTooLarge({ name, type: mimeTypeOf(name), size });
        return;
      }
      fileFromPath(path)
        .then((file) => {
          if (drop === drops.current && !stopped && latest.current.enabled) latest.current.onFile(file);
        })
        .catch((error: unknown) => console.error('Failed to read the dropped file:', error));
    });
    return () => {
      stopped = true;
      for (const unlisten of unlisteners) unlisten();
    };
  }, [enabled, zone]);

  return useMemo(() => ({ ...state, supersede }), [state, supersede]);
}
