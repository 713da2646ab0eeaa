// The code editor, loaded in its own chunk on first use. Python, SQL and
// Markdown are highlighted; everything it needs is bundled.

import { lazy, Suspense } from 'react';
import type { CodeEditorProps, CodeLanguage } from './codeEditorProps';

export type { CodeEditorProps, CodeLanguage };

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
