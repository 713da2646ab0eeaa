// PDF bytes from a document definition. The generator and its fonts are
// loaded on first use, so that the page carries them only once a report is
// made. The same code runs in the page and under Node.

import type { TDocumentDefinitions } from 'pdfmake/interfaces';

const ROBOTO = {
  normal: 'Roboto-Regular.ttf',
  bold: 'Roboto-Medium.ttf',
  italics: 'Roboto-Italic.ttf',
  bolditalics: 'Roboto-MediumItalic.ttf',
};

interface Generator {
  createPdf(definition: TDocumentDefinitions): { getBuffer(): Promise<Uint8Array> };
}

let generator: Promise<Generator> | null = null;

async function loadGenerator(): Promise<Generator> {
  const [{ default: pdfMake }, { default: vfs }] = await Promise.all([
    import('pdfmake/build/pdfmake'),
    import('pdfmake/build/vfs_fonts'),
  ]);
  pdfMake.addVirtualFileSystem(vfs);
  // Code spans of the generated text ask for "Monospace"; the same faces
  // keep them readable without shipping a second family.
  pdfMake.setFonts({ Roboto: ROBOTO, Monospace: ROBOTO });
  // Everything a definition shows is already inside it; the generator
  // fetches nothing.
  pdfMake.setUrlAccessPolicy(() => false);
  return pdfMake as unknown as Generator;
}

export async function renderPdf(definition: TDocumentDefinitions): Promise<Uint8Array> {
  generator ??= loadGenerator().catch((error: unknown) => {
    generator = null;
    throw error;
  });
  const buffer = await (await generator).createPdf(definition).getBuffer();
  return new Uint8Array(buffer);
}
