// The start-up screen: follows the native start-up task step by step, shows
// its failures, and lets the user go on past failed system checks.

import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { ShellWrapper, type Unlisten } from '../../shell/ShellWrapper';
import { useExternalLinks, getUser } from '../signIn';
import { useAppSelector } from '../../app/hooks';
import { getColorScheme } from '../../app/themeSlice';
import { useBackendSessionID, useLatestAppEvent } from './appEventHooks';
import { ParticleBackground } from '../../ui/ParticleBackground';
import { acknowledgePreflight, applyStepText, initialProgress, type StartupProgress } from './stepReducer';
import { EVENT_MAPPINGS, stepsFor, unlistedSubstepTitle, type Step } from './steps';
import { useBackendConnectionInfo, type ConnectionPollOptions } from './useBackendConnectionInfo';

export const STEP_EVENT = 'backend:step-complete';
export const ERROR_EVENTS = [
  'backend:initialization-failed',
  'backend:app-translocation-error',
  'backend:installation-incomplete',
] as const;

const COPIED_MS = 2000;

type ProgressAction = { type: 'step'; text: string } | { type: 'acknowledged' };

function progressReducer(progress: StartupProgress, action: ProgressAction): StartupProgress {
  return action.type === 'step' ? applyStepText(progress, action.text) : acknowledgePreflight(progress);
}

type Status = 'complete' | 'active' | 'pending' | 'failed';

function Marker({ status, small }: { status: Status; small?: boolean }) {
  return (
    <span className={`step-marker step-marker-${status}${small ? ' step-marker-small' : ''}`} aria-hidden="true">
      {status === 'complete' ? '✓' : status === 'failed' ? '✕' : null}
    </span>
  );
}

// Substep ids a mapping assigns to the step.
function mappedSubsteps(stepId: string): Set<string> {
  const ids = new Set<string>();
  for (const mapping of EVENT_MAPPINGS.values()) {
    if (mapping.step === stepId && mapping.substep) ids.add(mapping.substep);
  }
  return ids;
}

function StepRow({
  step,
  index,
  progress,
  activeRef,
  children,
}: {
  step: Step;
  index: number;
  progress: StartupProgress;
  activeRef: React.RefObject<HTMLLIElement | null>;
  children?: React.ReactNode;
}) {
  const status: Status =
    index < progress.currentStepIndex ? 'complete' : index === progress.currentStepIndex ? 'active' : 'pending';
  const substeps = step.substeps ?? [];
  const expanded = progress.expandedSteps.has(step.id);
  const substepStatus = (id: string, position: number): Status => {
    if (id in progress.failedSubsteps) return 'failed';
    if (progress.completedSubsteps.has(id) || status === 'complete') return 'complete';
    if (status === 'pending') return 'pending';
    if (position < progress.currentSubStepIndex) return 'complete';
    return position === progress.currentSubStepIndex ? 'active' : 'pending';
  };
  const listed = new Set(substeps.map((s) => s.id));
  const unlistedFailures = [...mappedSubsteps(step.id)].filter(
    (id) => !listed.has(id) && id in progress.failedSubsteps,
  );

  return (
    <li
      className={`step step-${status}`}
      data-step={step.id}
      data-status={status}
      ref={status === 'active' ? activeRef : undefined}
    >
      <div className="step-head">
        <Marker status={status} />
        <div>
          <div className="step-title">{step.title}</div>
          {status === 'active' && step.description ? <div className="step-description">{step.description}</div> : null}
        </div>
      </div>
      {substeps.length > 0 ? (
        <div className={`substeps${expanded ? ' substeps-expanded' : ''}`} aria-hidden={!expanded}>
          <ul>
            {substeps.map((substep, position) => (
              <li
                key={substep.id}
                className="substep"
                data-substep={substep.id}
                data-status={substepStatus(substep.id, position)}
              >
                <Marker status={substepStatus(substep.id, position)} small />
                <div>
                  <div>{substep.title}</div>
                  {progress.failedSubsteps[substep.id] ? (
                    <div className="substep-error">{progress.failedSubsteps[substep.id]}</div>
                  ) : null}
                </div>
              </li>
            ))}
            {unlistedFailures.map((id) => (
              <li key={id} className="substep" data-substep={id} data-status="failed">
                <Marker status="failed" small />
                <div>
                  <div>{unlistedSubstepTitle(step.id, id)}</div>
                  {progress.failedSubsteps[id] ? (
                    <div className="substep-error">{progress.failedSubsteps[id]}</div>
                  ) : null}
                </div>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {children}
    </li>
  );
}

function PreflightWarnings({
  errors,
  onContinue,
  boxRef,
}: {
  errors: readonly string[];
  onContinue: () => void;
  boxRef: React.RefObject<HTMLDivElement | null>;
}) {
  return (
    <div className="preflight-warnings" role="alert" ref={boxRef}>
      <div className="preflight-warnings-title">⚠️ System Check Warnings</div>
      <p>Some system checks encountered issues:</p>
      <ul>
        {errors.map((error, i) => (
          <li key={i}>{error}</li>
        ))}
      </ul>
      <p>The application will continue, but you may experience issues. You can resolve these later.</p>
      <button type="button" className="continue-button" onClick={onContinue}>
        Continue Anyway
      </button>
    </div>
  );
}

export interface LoadingScreenProps {
  poll?: ConnectionPollOptions;
}

export function LoadingScreen({ poll }: LoadingScreenProps = {}) {
  const [progress, dispatchProgress] = useReducer(progressReducer, initialProgress);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const { backendSessionID } = useBackendSessionID();
  const { latestEvent } = useLatestAppEvent();
  const user = useAppSelector(getUser);
  const scheme = useAppSelector(getColorScheme);
  const links = useExternalLinks();
  const activeRef = useRef<HTMLLIElement>(null);
  const warningsRef = useRef<HTMLDivElement>(null);

  const showError = useCallback((text: string) => setError(text), []);

  useEffect(() => {
    // A listener the shell refuses is logged; the screen goes on without it.
    const listen = (event: string, handler: (payload: string) => void): Promise<Unlisten> =>
      ShellWrapper.listen<string>(event, (e) => handler(String(e.payload))).catch((error: unknown) => {
        console.error(`Failed to listen to ${event}:`, error);
        return () => undefined;
      });
    const pending = [
      listen(STEP_EVENT, (text) => dispatchProgress({ type: 'step', text })),
      ...ERROR_EVENTS.map((name) => listen(name, setError)),
    ];
    return () => {
      for (const listening of pending) void listening.then((unlisten) => unlisten());
    };
  }, []);

  useEffect(() => {
    if (!latestEvent) return;
    const [name, payload] = latestEvent;
    if (!name || !payload) return;
    if (name === STEP_EVENT) dispatchProgress({ type: 'step', text: payload });
    else if ((ERROR_EVENTS as readonly string[]).includes(name)) setError(payload);
  }, [latestEvent]);

  useEffect(() => {
    ShellWrapper.invoke('frontend_ready').catch((e: unknown) => console.error('Failed to signal frontend ready:', e));
  }, []);

  useBackendConnectionInfo(showError, poll);

  // The active row, or while paused the warnings with their button, stays in
  // view; again once an opening substep list has reached its full height.
  const scrollToCurrent = useCallback(() => {
    const target = warningsRef.current ?? activeRef.current;
    target?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, []);
  useEffect(scrollToCurrent, [
    scrollToCurrent,
    progress.currentStepIndex,
    progress.expandedSteps,
    progress.preflightPaused,
  ]);

  const supportUrl = links.support.feedback({ email: user?.email ?? '', backendSessionID });
  const openSupport = (event: React.MouseEvent) => {
    event.preventDefault();
    void ShellWrapper.openUrl(supportUrl);
  };
  const copySessionId = () => {
    if (!backendSessionID) return;
    ShellWrapper.writeClipboardText(backendSessionID)
      .then(() => {
        setCopied(true);
        setTimeout(() => setCopied(false), COPIED_MS);
      })
      .catch((e: unknown) => console.error('Failed to copy session ID:', e));
  };
  const continueAnyway = () => {
    ShellWrapper.invoke('acknowledge_preflight_failures')
      .then(() => dispatchProgress({ type: 'acknowledged' }))
      .catch((e: unknown) => console.error('Failed to acknowledge preflight failures:', e));
  };

  const steps = stepsFor(progress.mode);
  return (
    <div className="startup-screen" data-testid="loading-screen" data-mode={progress.mode}>
      <ParticleBackground scheme={scheme} />
      <div className="startup-content">
        {error === null ? (
          <>
            <div className="startup-header">
              <picture>
                <source srcSet="/velmora_logo_dark.svg" media="(prefers-color-scheme: dark)" />
                <img src="/velmora_icon_logo.svg" alt="Velmora Logo" className="startup-logo" />
              </picture>
              <span className="startup-welcome"> Welcome to Velmora Studio!</span>
            </div>
            <ol className="step-list" onTransitionEnd={scrollToCurrent}>
              {steps.map((step, index) => (
                <StepRow key={step.id} step={step} index={index} progress={progress} activeRef={activeRef}>
                  {step.id === 'preflight' && progress.preflightPaused && progress.preflightErrors.length > 0 ? (
                    <PreflightWarnings
                      errors={progress.preflightErrors}
                      onContinue={continueAnyway}
                      boxRef={warningsRef}
                    />
                  ) : null}
                </StepRow>
              ))}
            </ol>
            <p className="welcome-text">{progress.welcomeText}</p>
          </>
        ) : (
          <div className="startup-error" role="alert">
            <p>{error}</p>
            <a href={supportUrl} onClick={openSupport}>
              Contact Support
            </a>
          </div>
        )}
      </div>
      <footer className="startup-footer">
        <a href={supportUrl} onClick={openSupport} className="feedback-link">
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M2 3h12v8H6l-4 3z" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
          </svg>
          Feedback
        </a>
        <span className="footer-separator">|</span>
        <span
          role="button"
          tabIndex={0}
          className="session-id"
          title="Click to copy session ID"
          onClick={copySessionId}
          onKeyDown={(event) => {
            if (event.key === 'Enter' || event.key === ' ') copySessionId();
          }}
        >
          Session ID: {backendSessionID}
          {copied ? ' ✓' : ''}
        </span>
      </footer>
    </div>
  );
}
