// The code editor, loaded in its own chunk on first use. Python, SQL and
// Markdown are highlighted; everything it needs is bundled.

import { Suspense } from 'react';
import { lazyChunk } from '../lazyChunk';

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
  // Shown unless turned off (short snippets read better without them).
  lineNumbers?: boolean;
}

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
