// The code editor, loaded in its own chunk on first use. Python, SQL and
// Markdown are highlighted; everything it needs is bundled.

import { Suspense } from 'react';
import { lazyChunk } from '../lazyChunk';
import type { CodeEditorProps, CodeLanguage } from './codeEditorProps';

export type { CodeEditorProps, CodeLanguage };

const Editor = lazyChunk(() => import('./CodeMirrorEditor'));
// The editor's chunk: started by the first editor shown, or ahead of it.
export const loadCodeEditor = Editor.load;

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
