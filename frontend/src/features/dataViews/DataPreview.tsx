// The data preview: the artifact's app from the data view's preview server.
// Until the shared embedded-app frame is in place, a still grid stands in.

export interface DataPreviewProps {
  port: number;
  artifactId: string;
  epoch: number;
  colorScheme: 'light' | 'dark';
  onExecuteArtifact: (artifactId: string) => void;
}

export function PreviewPlaceholder() {
  return (
    <div className="preview-placeholder" aria-hidden="true">
      {Array.from({ length: 20 }, (_, i) => (
        <div key={i} className="preview-placeholder-cell" />
      ))}
    </div>
  );
}

export function DataPreview(_props: DataPreviewProps) {
  return <PreviewPlaceholder />;
}
