// The data preview: the artifact's app, served by the data view's preview
// server, in the shared sandboxed frame. The frame's name tells the app its
// artifact and colour scheme; the app may ask for an artifact to run again.

import { EmbeddedApp } from '../workspace';

export const DATA_VIEW_PREVIEW = 'data_view_preview';

export interface DataPreviewProps {
  port: number;
  artifactId: string;
  // Bumped after every run, so that the app is mounted afresh.
  epoch: number;
  colorScheme: 'light' | 'dark';
  onExecuteArtifact: (artifactId: string) => void;
}

export function DataPreview({ port, artifactId, epoch, colorScheme, onExecuteArtifact }: DataPreviewProps) {
  return (
    <div className="data-preview" data-testid="data-preview">
      <EmbeddedApp
        projectId=""
        port={port}
        componentId={DATA_VIEW_PREVIEW}
        reloadHash={artifactId}
        epoch={epoch}
        colorScheme={colorScheme}
        artifactId={artifactId}
        onExecuteArtifact={onExecuteArtifact}
      />
    </div>
  );
}
