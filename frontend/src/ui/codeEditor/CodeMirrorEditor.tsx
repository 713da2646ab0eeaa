import { markdown } from '@codemirror/lang-markdown';
import { python } from '@codemirror/lang-python';
import { sql } from '@codemirror/lang-sql';
import { EditorView } from '@codemirror/view';
import CodeMirror, { type Extension } from '@uiw/react-codemirror';
import { useMemo } from 'react';
import type { CodeEditorProps, CodeLanguage } from './codeEditorProps';

function languageExtensions(language: CodeLanguage): Extension[] {
  switch (language) {
    case 'python':
      return [python()];
    case 'sql':
      return [sql()];
    case 'markdown':
      return [markdown()];
    default:
      return [];
  }
}

export default function CodeMirrorEditor({
  value,
  onChange,
  onBlur,
  language = 'text',
  readOnly = false,
  label,
  placeholder,
  height,
  dark = false,
  lineNumbers = true,
}: CodeEditorProps) {
  const extensions = useMemo(
    () => [
      ...languageExtensions(language),
      EditorView.lineWrapping,
      EditorView.contentAttributes.of({ 'aria-label': label }),
    ],
    [language, label],
  );
  return (
    <CodeMirror
      className="code-editor"
      data-language={language}
      value={value}
      height={height}
      theme={dark ? 'dark' : 'light'}
      readOnly={readOnly}
      editable={!readOnly}
      placeholder={placeholder}
      extensions={extensions}
      onChange={onChange}
      onBlur={onBlur}
      basicSetup={{ foldGutter: false, highlightActiveLine: !readOnly, lineNumbers }}
    />
  );
}
