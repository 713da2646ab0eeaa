// The file intake: a zone that opens the file chooser when clicked and
// takes files dropped on the window while it is enabled.

import { Text } from '@radix-ui/themes';
import { useRef, type KeyboardEvent, type RefObject } from 'react';
import { formatBytes, MAX_UPLOAD_BYTES } from './fileFormats';
import { useShellFileDrop, type DroppedFileFacts, type FileDrop } from './useShellFileDrop';
import './fileIntake.css';

export interface DragDropZoneProps {
  accepted: readonly string[];
  onFile: (file: File) => void;
  // A dropped file larger than `maxBytes`, which is not read.
  onTooLarge?: (facts: DroppedFileFacts) => void;
  enabled?: boolean;
  // Tabular data: the formats and the header-row note are shown.
  tabular?: boolean;
  maxBytes?: number;
  title?: string;
  hint?: string;
  // The line under the hint in place of the size limit.
  note?: string;
  // A page that takes drops itself (also while the zone is not shown)
  // passes the zone's element and the drag state here.
  zoneRef?: RefObject<HTMLDivElement | null>;
  dropState?: FileDrop;
  // The page's zoom level, for the drops the zone takes itself.
  zoom?: number;
}

export function DragDropZone({
  accepted,
  onFile,
  onTooLarge = (facts) => console.warn(`File too large: ${facts.name}. Max size: ${formatBytes(maxBytes)}`),
  enabled = true,
  tabular = false,
  maxBytes = MAX_UPLOAD_BYTES,
  title = 'Drag & drop file here',
  hint = 'or click to upload',
  note,
  zoneRef,
  dropState,
  zoom = 1,
}: DragDropZoneProps) {
  const ownZone = useRef<HTMLDivElement>(null);
  const zone = zoneRef ?? ownZone;
  const input = useRef<HTMLInputElement>(null);
  const ownDrop = useShellFileDrop(zone, {
    accepted,
    enabled: enabled && dropState === undefined,
    onFile,
    maxBytes,
    onTooLarge,
    zoom,
  });
  const { isDragging, isOverZone, supersede } = dropState ?? ownDrop;
  const choose = () => {
    if (enabled) input.current?.click();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      choose();
    }
  };
  return (
    <div
      ref={zone}
      className="drop-zone"
      data-dragging={isDragging || undefined}
      data-over={isOverZone || undefined}
      aria-disabled={!enabled || undefined}
      role="button"
      tabIndex={enabled ? 0 : -1}
      data-testid="drop-zone"
      onClick={choose}
      onKeyDown={onKeyDown}
    >
      <input
        ref={input}
        type="file"
        hidden
        accept={accepted.join(',')}
        data-testid="file-input"
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = '';
          if (!file) return;
          supersede();
          onFile(file);
        }}
      />
      <Text as="p" size="3" weight="medium">
        {title}
      </Text>
      <Text as="p" size="2" color="gray">
        {hint}
      </Text>
      {tabular ? (
        <>
          <Text as="p" size="1" color="gray">
            <strong>Supported formats:</strong> .csv, .parquet • Max size: {formatBytes(maxBytes)}
          </Text>
          <Text as="p" size="1" color="gray">
            <strong>Note:</strong> The first row must include column headers
          </Text>
        </>
      ) : (
        <Text as="p" size="1" color="gray">
          {note ?? `Max file size: ${formatBytes(maxBytes)}`}
        </Text>
      )}
    </div>
  );
}
