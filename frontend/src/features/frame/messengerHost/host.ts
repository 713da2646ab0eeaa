import { parseToHost, type FromHost, type ToHost } from '../messenger/protocol';

export const VENDOR_SCRIPT_ID = 'featurebase-sdk';

type VendorFunction = ((command: string, ...args: unknown[]) => void) & { q?: unknown[][] };
type HostWindow = Window & { Featurebase?: VendorFunction };

// Loads the vendor's script and answers the app's page. Only the parent
// frame is listened to; replies that carry anything go back only to the
// origin that booted the messenger.
export function startMessengerHost(win: HostWindow, scriptUrl: string): () => void {
  const doc = win.document;
  let bootOrigin: string | null = null;
  const post = (message: FromHost) => {
    // Before the boot nothing but "loaded" or "load-failed" is said, which
    // carry nothing private.
    if (bootOrigin !== null) win.parent.postMessage(message, bootOrigin);
    else if (message.type === 'loaded' || message.type === 'load-failed') win.parent.postMessage(message, '*');
  };
  const vendor = (command: string, ...args: unknown[]) => win.Featurebase?.(command, ...args);

  const openUrl = (url: string | URL | undefined) => {
    if (url !== undefined) post({ type: 'open-url', url: new URL(String(url), doc.baseURI).href });
    return null;
  };
  win.open = openUrl as typeof win.open;
  const onClick = (event: MouseEvent) => {
    const link = (event.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null;
    if (!link || link.target === '' || link.target === '_self') return;
    event.preventDefault();
    openUrl(link.href);
  };
  doc.addEventListener('click', onClick, true);

  const setOpen = (open: boolean) => doc.documentElement.classList.toggle('messenger-open', open);

  const handle = (message: ToHost, origin: string) => {
    if (message.type === 'boot') {
      if (bootOrigin !== null) return;
      bootOrigin = origin;
      if (!win.Featurebase) {
        const queue: VendorFunction = (...args: unknown[]) => (queue.q ??= []).push(args);
        win.Featurebase = queue as VendorFunction;
      }
      vendor('boot', {
        ...message.options,
        onHide: () => {
          setOpen(false);
          post({ type: 'hidden' });
        },
      });
      return;
    }
    if (bootOrigin === null || origin !== bootOrigin) return;
    switch (message.type) {
      case 'setTheme':
        // The page takes the app's scheme as its own: a frame whose scheme
        // differs from the app's is painted on an opaque canvas of its own
        // scheme, which would cover the whole window in white on a dark app.
        doc.documentElement.style.colorScheme = message.theme;
        vendor('setTheme', message.theme);
        return;
      case 'show':
        setOpen(true);
        vendor('show');
        return;
      case 'hide':
        setOpen(false);
        vendor('hide');
        return;
      case 'shutdown':
        setOpen(false);
        vendor('shutdown');
        return;
    }
  };
  const onMessage = (event: MessageEvent) => {
    if (event.source !== win.parent || win.parent === win) return;
    const message = parseToHost(event.data);
    if (message) handle(message, event.origin);
  };
  win.addEventListener('message', onMessage);

  if (doc.getElementById(VENDOR_SCRIPT_ID)) {
    console.log('Featurebase script already loaded, skipping initialization');
  } else {
    const script = doc.createElement('script');
    script.id = VENDOR_SCRIPT_ID;
    script.async = true;
    script.src = scriptUrl;
    script.onload = () => post({ type: 'loaded' });
    script.onerror = () => post({ type: 'load-failed', error: `could not load ${scriptUrl}` });
    doc.head.appendChild(script);
  }

  return () => {
    win.removeEventListener('message', onMessage);
    doc.removeEventListener('click', onClick, true);
  };
}
