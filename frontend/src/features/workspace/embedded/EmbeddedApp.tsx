// The generated app in a sandboxed frame on its own loopback origin. The
// app is model-written code served by whatever holds the preview port, so it
// never runs in this page: it gets no bridge, cannot move this page or open
// windows, and talks to us only through the checked messages of contract.ts.

import { useEffect, useRef } from 'react';
import { encodeFrameName, WHOLE_APP } from './contract';
import { openFrameChannel } from './frameChannel';
import { PREVIEW_SANDBOX, previewAddress } from './previewAddress';
import { usePreviewFrameRegistry } from './previewFrames';

export interface EmbeddedAppProps {
  projectId: string;
  port: number;
  // WHOLE_APP for the whole app, else the one component the app shows.
  componentId: string;
  // Identity of the served code; a new one replaces the frame.
  reloadHash: string;
  // Bumped by every start, restart and stop of the preview: the frame, and
  // with it every global the app's embedding left behind, is replaced.
  epoch: number;
  colorScheme?: 'light' | 'dark';
  artifactId?: string;
  // A component the user picked inside the whole app.
  onComponentPicked?: (componentId: string) => void;
  // The embedded data view asks for an artifact to run again; the caller
  // checks that the artifact is one of its own.
  onExecuteArtifact?: (artifactId: string) => void;
  answerTimeoutMs?: number;
  pageOrigin?: string;
  // The frame's page has loaded (every new frame loads once).
  onLoad?: () => void;
}

export function EmbeddedApp(props: EmbeddedAppProps) {
  const { projectId, port, componentId, reloadHash, epoch, colorScheme, artifactId, answerTimeoutMs } = props;
  const frame = useRef<HTMLIFrameElement>(null);
  const onPicked = useRef(props.onComponentPicked);
  onPicked.current = props.onComponentPicked;
  const onExecute = useRef(props.onExecuteArtifact);
  onExecute.current = props.onExecuteArtifact;
  const registry = usePreviewFrameRegistry();
  const address = previewAddress(port, props.pageOrigin ?? window.location.origin);
  const origin = 'origin' in address ? address.origin : null;
  const frameKey = `${epoch}:${port}:${reloadHash}`;
  const wholeApp = componentId === WHOLE_APP;

  useEffect(() => {
    if (origin === null) return;
    const channel = openFrameChannel(window, () => frame.current?.contentWindow ?? null, origin, {
      timeoutMs: answerTimeoutMs,
    });
    // Picking inside a single component's view does nothing.
    const stopEvents = channel.onEvent((event) => {
      if (event.type === 'component-picked' && wholeApp) onPicked.current?.(event.componentId);
      if (event.type === 'execute-artifact') onExecute.current?.(event.artifactId);
    });
    const unregister = wholeApp && registry ? registry.register({ projectId, origin, channel }) : () => {};
    return () => {
      unregister();
      stopEvents();
      channel.close();
    };
  }, [origin, frameKey, wholeApp, registry, projectId, answerTimeoutMs]);

  if ('refused' in address) {
    return (
      <div role="alert" className="embedded-app-refused">
        {address.refused}
      </div>
    );
  }
  const name = encodeFrameName({
    component_id: componentId,
    ...(colorScheme ? { color_scheme: colorScheme } : {}),
    ...(artifactId ? { artifact_id: artifactId } : {}),
  });
  return (
    <iframe
      key={frameKey}
      ref={frame}
      className="embedded-app"
      title={wholeApp ? 'App preview' : `Preview of ${componentId}`}
      src={address.url}
      name={name}
      sandbox={PREVIEW_SANDBOX}
      referrerPolicy="no-referrer"
      style={{ border: 0, width: '100%', height: '100%', display: 'block' }}
      data-testid="embedded-app"
      onLoad={props.onLoad}
    />
  );
}
