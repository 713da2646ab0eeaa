// The code editor, loaded in its own chunk on first use. Python, SQL and
// Markdown are highlighted; everything it needs is bundled.

import { lazy, Suspense } from 'react';

export type CodeLanguage = 'python' | 'sql' | 'markdown' | 'text';

export interface CodeEditorProps {
  value: string;
  onChange?: (value: string) => void;
  onBlur?: () => void;
  language?: CodeLanguage;
  readOnly?: boolean;
  label: string;
  placeholder?: string;
  height?: string;
  dark?: boolean;
}

const Editor = lazy(() => import('./CodeMirrorEditor'));

export function CodeEditor(props: CodeEditorProps) {
  return (
    <Suspense
      fallback={
        <pre className="code-editor-fallback" aria-busy="true">
          {props.value}
        </pre>
      }
    >
      <Editor {...props} />
    </Suspense>
  );
}
