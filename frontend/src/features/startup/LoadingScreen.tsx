// The start-up screen: follows the native start-up task step by step, shows
// its failures, and lets the user go on past failed system checks.

import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { ShellWrapper, type Unlisten } from '../../shell/ShellWrapper';
import { useExternalLinks, getUser } from '../signIn';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import {
  getStartupLiveness,
  markStartupStopped,
  setStartupWaitingForUser,
  startupSignOfLife,
} from '../../app/appSlice';
import { getColorScheme } from '../../app/themeSlice';
import { useBackendSessionID, useLatestAppEvent } from './appEventHooks';
import { ParticleBackground } from '../../ui/ParticleBackground';
import { StartupErrorBox } from '../../ui/StartupErrorBox';
import { SupportFooter } from '../../ui/SupportFooter';
import { VelmoraLogo } from '../../ui/VelmoraLogo';
import {
  acknowledgePreflight,
  applyKeptPause,
  applyStepText,
  initialProgress,
  type StartupProgress,
} from './stepReducer';
import { EVENT_MAPPINGS, stepsFor, unlistedSubstepTitle, type Step } from './steps';
import {
  POLL_TIMEOUT_TEXT,
  SLOW_POLL_INTERVAL_MS,
  useBackendConnectionInfo,
  type ConnectionPollOptions,
} from './useBackendConnectionInfo';
import { openLink } from '../../ui/openExternal';

export const STEP_EVENT = 'backend:step-complete';
export const ERROR_EVENTS = [
  'backend:initialization-failed',
  'backend:app-translocation-error',
  'backend:installation-incomplete',
] as const;
// The move of the former application's data failed or was given up: what
// stayed behind, and whether the move is tried again. The start goes on.
export const MOVE_FAILED_EVENT = 'migration:failed';

type ProgressAction =
  { type: 'step'; text: string } | { type: 'kept'; texts: string[] | null } | { type: 'acknowledged' };

function progressReducer(progress: StartupProgress, action: ProgressAction): StartupProgress {
  switch (action.type) {
    case 'step':
      return applyStepText(progress, action.text);
    case 'kept':
      return applyKeptPause(progress, action.texts);
    case 'acknowledged':
      return acknowledgePreflight(progress);
  }
}

type Status = 'complete' | 'active' | 'pending' | 'failed';

// Drawn, not typed: a glyph the machine's fonts lack would show as a box.
// The active one spins its arc inside the drawing: a spinning box of its own
// goes to a compositing layer, which WebKitGTK without a GPU leaves unpainted.
function MarkerIcon({ status }: { status: Status }) {
  if (status === 'active') {
    return (
      <svg viewBox="0 0 20 20" width="100%" height="100%" aria-hidden="true">
        <circle className="step-spinner-track" cx="10" cy="10" r="8" fill="none" strokeWidth="2" />
        <circle
          className="step-spinner-arc"
          cx="10"
          cy="10"
          r="8"
          fill="none"
          strokeWidth="2"
          strokeLinecap="round"
          strokeDasharray="12.6 50.3"
        />
      </svg>
    );
  }
  const path = status === 'complete' ? 'M3.5 8.5l3 3 6-6.5' : status === 'failed' ? 'M4.5 4.5l7 7M11.5 4.5l-7 7' : null;
  if (!path) return null;
  return (
    <svg viewBox="0 0 16 16" width="100%" height="100%" aria-hidden="true">
      <path d={path} fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function Marker({ status, small }: { status: Status; small?: boolean }) {
  return (
    <span className={`step-marker step-marker-${status}${small ? ' step-marker-small' : ''}`} aria-hidden="true">
      <MarkerIcon status={status} />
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
  detailsElsewhere,
  children,
}: {
  step: Step;
  index: number;
  progress: StartupProgress;
  activeRef: React.RefObject<HTMLLIElement | null>;
  // The failure details are listed in a box below: the rows only mark them,
  // two to a line, so that the rows, the box and its button fit a low window.
  detailsElsewhere?: boolean;
  children?: React.ReactNode;
}) {
  const substeps = step.substeps ?? [];
  const listed = new Set(substeps.map((s) => s.id));
  const failures = [...mappedSubsteps(step.id)].filter((id) => id in progress.failedSubsteps);
  const unlistedFailures = failures.filter((id) => !listed.has(id));
  const current = index === progress.currentStepIndex;
  // The system checks go on after one of them failed, until they pause.
  const stillChecking = current && step.id === 'preflight' && !progress.preflightPaused;
  // A step one of whose parts failed never reads as done, nor as still
  // running: the failure is what the user must see.
  const status: Status =
    failures.length > 0 && index <= progress.currentStepIndex && !stillChecking
      ? 'failed'
      : index < progress.currentStepIndex
        ? 'complete'
        : current
          ? 'active'
          : 'pending';
  const expanded = progress.expandedSteps.has(step.id);
  const substepStatus = (id: string, position: number): Status => {
    if (id in progress.failedSubsteps) return 'failed';
    if (progress.completedSubsteps.has(id)) return 'complete';
    // Past a failure, what was not seen to finish did not.
    if (status === 'failed' || status === 'pending') return 'pending';
    if (status === 'complete') return 'complete';
    if (position < progress.currentSubStepIndex) return 'complete';
    return position === progress.currentSubStepIndex ? 'active' : 'pending';
  };
  const detail = (id: string) =>
    !detailsElsewhere && progress.failedSubsteps[id] ? (
      <div className="substep-error">{progress.failedSubsteps[id]}</div>
    ) : null;
  // Without a substep list (the short list) the details go under the title.
  const stepDetails =
    substeps.length === 0 && !detailsElsewhere ? failures.map((id) => progress.failedSubsteps[id]).filter(Boolean) : [];

  return (
    <li
      className={`step step-${status}`}
      data-step={step.id}
      data-status={status}
      ref={current ? activeRef : undefined}
    >
      <div className="step-head">
        <Marker status={status} />
        <div>
          <div className="step-title">{step.title}</div>
          {status === 'active' && step.description ? <div className="step-description">{step.description}</div> : null}
          {stepDetails.map((text, i) => (
            <div key={i} className="substep-error">
              {text}
            </div>
          ))}
        </div>
      </div>
      {substeps.length > 0 ? (
        <div
          className={`substeps${expanded ? ' substeps-expanded' : ''}${detailsElsewhere ? ' substeps-compact' : ''}`}
          aria-hidden={!expanded}
        >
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
                  {detail(substep.id)}
                </div>
              </li>
            ))}
            {unlistedFailures.map((id) => (
              <li key={id} className="substep" data-substep={id} data-status="failed">
                <Marker status="failed" small />
                <div>
                  <div>{unlistedSubstepTitle(step.id, id)}</div>
                  {detail(id)}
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

// What the move of the former app data left behind: the start goes on.
function MoveNotice({ text }: { text: string }) {
  return (
    <p className="startup-notice" role="status">
      {text}
    </p>
  );
}

function PreflightWarnings({
  errors,
  moveNotice,
  onContinue,
  boxRef,
}: {
  errors: readonly string[];
  moveNotice: string | null;
  onContinue: () => void;
  boxRef: React.RefObject<HTMLDivElement | null>;
}) {
  // The box is what the screen keeps in view while the start waits: the
  // move's notice, which the user should read before going on (a nearly
  // full disk fails the move and the disk check at once), comes first in
  // it, above the checks, rather than below the list out of sight.
  return (
    <div className="preflight-warnings" role="alert" ref={boxRef}>
      {moveNotice === null ? null : <MoveNotice text={moveNotice} />}
      <div className="preflight-warnings-title">⚠️ System Check Warnings</div>
      <p>Some system checks encountered issues:</p>
      {errors.length > 0 ? (
        <ul>
          {errors.map((error, i) => (
            <li key={i}>{error}</li>
          ))}
        </ul>
      ) : null}
      <p>The application will continue, but you may experience issues. You can resolve these later.</p>
      <button type="button" className="continue-button" onClick={onContinue}>
        Continue Anyway
      </button>
    </div>
  );
}

// The time-out of the connection poll, which asks on: a first start may
// still be downloading what it needs.
function StillWaitingNotice({ slowIntervalMs, supportUrl }: { slowIntervalMs: number; supportUrl: string }) {
  const seconds = Math.round(slowIntervalMs / 1000);
  return (
    <div className="still-waiting" role="status" aria-label="Waiting for the backend">
      <p>{POLL_TIMEOUT_TEXT}</p>
      <p>
        Still waiting: a first start can take a while to download what it needs. Checking again every {seconds} seconds.
      </p>
      <a
        href={supportUrl}
        onClick={(event) => {
          event.preventDefault();
          void openLink(supportUrl);
        }}
      >
        Contact Support
      </a>
    </div>
  );
}

export interface LoadingScreenProps {
  poll?: ConnectionPollOptions;
}

export function LoadingScreen({ poll }: LoadingScreenProps = {}) {
  const [progress, dispatchProgress] = useReducer(progressReducer, initialProgress);
  const dispatch = useAppDispatch();
  // Every step event and every "Continue Anyway" is a sign of life of the
  // start-up, kept in the store for the waits for the service.
  const liveness = useAppSelector(getStartupLiveness);
  const applyStep = useCallback(
    (text: string) => {
      dispatchProgress({ type: 'step', text });
      dispatch(startupSignOfLife());
    },
    [dispatch],
  );
  const [error, setError] = useState<string | null>(null);
  const [moveNotice, setMoveNotice] = useState<string | null>(null);
  const { backendSessionID } = useBackendSessionID();
  const { latestEvent } = useLatestAppEvent();
  const user = useAppSelector(getUser);
  const scheme = useAppSelector(getColorScheme);
  const links = useExternalLinks();
  const activeRef = useRef<HTMLLIElement>(null);
  const listRef = useRef<HTMLOListElement>(null);
  const warningsRef = useRef<HTMLDivElement>(null);

  const showError = useCallback((text: string) => setError(text), []);
  // Each of these events ends the start-up for good: nothing follows it.
  const startupStopped = useCallback(
    (text: string) => {
      setError(text);
      dispatch(markStartupStopped());
    },
    [dispatch],
  );

  useEffect(() => {
    // A listener the shell refuses is logged; the screen goes on without it.
    const listen = (event: string, handler: (payload: string) => void): Promise<Unlisten> =>
      ShellWrapper.listen<string>(event, (e) => handler(String(e.payload))).catch((error: unknown) => {
        console.error(`Failed to listen to ${event}:`, error);
        return () => undefined;
      });
    const pending = [
      listen(STEP_EVENT, applyStep),
      ...ERROR_EVENTS.map((name) => listen(name, startupStopped)),
      listen(MOVE_FAILED_EVENT, setMoveNotice),
    ];
    return () => {
      for (const listening of pending) void listening.then((unlisten) => unlisten());
    };
  }, [applyStep, startupStopped]);

  useEffect(() => {
    if (!latestEvent) return;
    const [name, payload] = latestEvent;
    if (!name || !payload) return;
    if (name === STEP_EVENT) applyStep(payload);
    else if ((ERROR_EVENTS as readonly string[]).includes(name)) startupStopped(payload);
    else if (name === MOVE_FAILED_EVENT) setMoveNotice(payload);
  }, [latestEvent, applyStep, startupStopped]);

  useEffect(() => {
    ShellWrapper.invoke('frontend_ready').catch((e: unknown) => console.error('Failed to signal frontend ready:', e));
  }, []);

  // The move's notice may have gone to a page that is gone (a reload while
  // the checks wait), or have been followed by other events before this
  // screen mounted: the native side keeps it. A move given up for good says
  // it at no later start.
  useEffect(() => {
    ShellWrapper.invoke('get_move_notice')
      .then((text) => {
        if (typeof text === 'string' && text !== '') setMoveNotice((shown) => shown ?? text);
      })
      .catch((e: unknown) => console.error('Failed to get the notice of the former data move:', e));
  }, []);

  // A pause this screen learns of may have begun before it mounted, its
  // failures sent to a page that is gone: the native side keeps them.
  useEffect(() => {
    if (!progress.preflightPaused) return;
    ShellWrapper.invoke('get_preflight_pause')
      .then((texts) => dispatchProgress({ type: 'kept', texts: texts ?? null }))
      .catch((e: unknown) => console.error('Failed to get the preflight pause:', e));
  }, [progress.preflightPaused]);

  // While the start waits for the user, this screen, the only way on, stays
  // (see the root switch), and no wait for the service counts.
  useEffect(() => {
    dispatch(setStartupWaitingForUser(progress.preflightPaused));
  }, [dispatch, progress.preflightPaused]);

  const { waitingLong } = useBackendConnectionInfo(showError, poll, {
    signOfLife: liveness.signsOfLife,
    waitingForUser: progress.preflightPaused,
  });

  // The active row stays in view; again once an opening substep list has
  // reached its full height. While paused the whole list, warnings and
  // button included, is brought into view: the list has no scroll box of its
  // own, so nothing of it is cut off by one. Where the window is too low for
  // all of it, the warnings with their button are what must show.
  const scrollToCurrent = useCallback(() => {
    if (warningsRef.current) {
      listRef.current?.scrollIntoView?.({ block: 'nearest' });
      warningsRef.current.scrollIntoView?.({ block: 'nearest' });
      return;
    }
    activeRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, []);
  useEffect(scrollToCurrent, [
    scrollToCurrent,
    progress.currentStepIndex,
    progress.expandedSteps,
    progress.preflightPaused,
  ]);

  const supportUrl = links.support.feedback({ email: user?.email ?? '', backendSessionID });
  const continueAnyway = () => {
    dispatch(startupSignOfLife());
    ShellWrapper.invoke('acknowledge_preflight_failures')
      .then(() => dispatchProgress({ type: 'acknowledged' }))
      .catch((e: unknown) => console.error('Failed to acknowledge preflight failures:', e));
  };

  const steps = stepsFor(progress.mode);
  // Whenever the start waits for the user, even with no failure known here:
  // the button is the only way on.
  const warningsShown = progress.preflightPaused;
  return (
    <div className="startup-screen" data-testid="loading-screen" data-mode={progress.mode}>
      <ParticleBackground scheme={scheme} />
      <div className="startup-content">
        {error === null ? (
          <>
            <div className="startup-header">
              <VelmoraLogo scheme={scheme} className="startup-logo" />
              <span className="startup-welcome"> Welcome to Velmora Studio!</span>
            </div>
            <ol className="step-list" ref={listRef} onTransitionEnd={scrollToCurrent}>
              {steps.map((step, index) => (
                <StepRow
                  key={step.id}
                  step={step}
                  index={index}
                  progress={progress}
                  activeRef={activeRef}
                  detailsElsewhere={step.id === 'preflight' && warningsShown}
                >
                  {step.id === 'preflight' && warningsShown ? (
                    <PreflightWarnings
                      errors={progress.preflightErrors}
                      moveNotice={moveNotice}
                      onContinue={continueAnyway}
                      boxRef={warningsRef}
                    />
                  ) : null}
                </StepRow>
              ))}
            </ol>
            {/* While the checks wait for the user, the warnings say what to
                do; the invitation to sit back would say the opposite, and the
                room it takes is the list's in a low window. */}
            {waitingLong ? (
              <StillWaitingNotice
                slowIntervalMs={poll?.slowIntervalMs ?? SLOW_POLL_INTERVAL_MS}
                supportUrl={supportUrl}
              />
            ) : null}
            {warningsShown ? null : <p className="welcome-text">{progress.welcomeText}</p>}
            {moveNotice === null || warningsShown ? null : <MoveNotice text={moveNotice} />}
          </>
        ) : (
          <StartupErrorBox text={error} supportUrl={supportUrl} />
        )}
      </div>
      <SupportFooter feedbackUrl={supportUrl} sessionId={backendSessionID} />
    </div>
  );
}
