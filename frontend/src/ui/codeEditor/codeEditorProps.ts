// What the code editor takes, shared by its light entry and the editor
// chunk it loads.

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
