// The data preview: the artifact's app, served by the data view's preview
// server, in the shared sandboxed frame. The frame's name tells the app its
// artifact and colour scheme; the app may ask for an artifact to run again.

import { Skeleton } from '@radix-ui/themes';
import { useState } from 'react';
import { EmbeddedApp } from '../workspace';

export const DATA_VIEW_PREVIEW = 'data_view_preview';

// The data grid's outline, shown over the frame until its page has loaded.
export const PLACEHOLDER_ROWS = 5;
export const PLACEHOLDER_COLUMNS = 4;

function PlaceholderGrid() {
  return (
    <div
      className="data-preview-placeholder"
      data-testid="data-preview-placeholder"
      aria-busy="true"
      style={{ gridTemplateColumns: `repeat(${PLACEHOLDER_COLUMNS}, 1fr)` }}
    >
      {Array.from({ length: PLACEHOLDER_ROWS * PLACEHOLDER_COLUMNS }, (_, i) => (
        <Skeleton key={i} height="32px" />
      ))}
    </div>
  );
}

export interface DataPreviewProps {
  port: number;
  artifactId: string;
  // Bumped after every run, so that the app is mounted afresh.
  epoch: number;
  colorScheme: 'light' | 'dark';
  onExecuteArtifact: (artifactId: string) => void;
}

export function DataPreview({ port, artifactId, epoch, colorScheme, onExecuteArtifact }: DataPreviewProps) {
  // Each run, artifact or port makes a new frame, which loads afresh.
  const frame = `${epoch}:${port}:${artifactId}`;
  const [loaded, setLoaded] = useState<string | null>(null);
  return (
    <div className="data-preview" data-testid="data-preview">
      {loaded !== frame && <PlaceholderGrid />}
      <EmbeddedApp
        projectId=""
        port={port}
        componentId={DATA_VIEW_PREVIEW}
        reloadHash={artifactId}
        epoch={epoch}
        colorScheme={colorScheme}
        artifactId={artifactId}
        onExecuteArtifact={onExecuteArtifact}
        onLoad={() => setLoaded(frame)}
      />
    </div>
  );
}
