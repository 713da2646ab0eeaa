// Writing the report where the user chooses, through the shell.

export interface ExportShell {
  homeDir(): Promise<string>;
  joinPath(...parts: string[]): Promise<string>;
  saveDialog(options: {
    defaultPath?: string;
    filters?: { name: string; extensions: string[] }[];
  }): Promise<string | null>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
}

export type ExportOutcome =
  { kind: 'cancelled' } | { kind: 'written'; path: string } | { kind: 'failed'; reason: string };

// The project name with everything but letters, digits, "_" and "-" made
// "_"; a project without a name gives "Document.pdf", never a hidden ".pdf".
export function defaultFileName(projectName: string | null | undefined): string {
  const name = projectName ?? '';
  return `${name === '' ? 'Document' : name.replace(/[^A-Za-z0-9_-]/g, '_')}.pdf`;
}

function reason(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return 'Unknown error';
}

// Asks for the path first, then generates; a cancelled dialog generates
// and writes nothing. Success is the shell's confirmed write.
export async function exportReport(
  shell: ExportShell,
  projectName: string | null | undefined,
  generate: () => Promise<{ bytes: Uint8Array } | { error: string }>,
): Promise<ExportOutcome> {
  let path: string | null;
  try {
    const home = await shell.homeDir();
    const defaultPath = await shell.joinPath(home, defaultFileName(projectName));
    path = await shell.saveDialog({ defaultPath, filters: [{ name: 'PDF Document', extensions: ['pdf'] }] });
  } catch (error) {
    return { kind: 'failed', reason: reason(error) };
  }
  if (!path) return { kind: 'cancelled' };
  try {
    const generated = await generate();
    if ('error' in generated) return { kind: 'failed', reason: generated.error };
    await shell.writeFile(path, generated.bytes);
    return { kind: 'written', path };
  } catch (error) {
    return { kind: 'failed', reason: reason(error) };
  }
}
