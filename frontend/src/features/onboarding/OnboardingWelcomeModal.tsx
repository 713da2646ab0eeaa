// The welcome tour: five slides on writing prompts. The first time it is
// shown it runs to its end; later it can be closed, and (when the caller
// allows) switched off for good.

import '../../ui/toolkitStyles';
import './onboarding.css';
import { Button, Dialog, Flex, Text, VisuallyHidden } from '@radix-ui/themes';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { DialogCloseButton } from '../frame';
import { useAppDispatch } from '../../app/hooks';
import { setOnboardingDontShowAgain } from '../frame';
import { BuildingChart, ChartGallery, DetailedPrompt, PortfolioDemo, SideBySideCharts } from './illustrations';
import { GALLERY_PROMPTS, SLIDES, type Illustration } from './slides';
import { countView } from './viewCount';

export interface OnboardingWelcomeModalProps {
  open: boolean;
  onComplete: () => void;
  showDontShowAgain?: boolean;
}

function Picture({ kind }: { kind: Illustration }) {
  switch (kind) {
    case 'building':
      return <BuildingChart />;
    case 'gallery':
      return <ChartGallery prompts={GALLERY_PROMPTS} />;
    case 'portfolio':
      return <PortfolioDemo />;
    case 'side-by-side':
      return <SideBySideCharts />;
    case 'detailed':
      return <DetailedPrompt />;
  }
}

// Keys go to the control that has them; elsewhere they page the tour. A
// button has no use for the arrows; Enter and Space there are its own click.
// The tour opens with the focus on "Next", so that from the first moment
// Enter and Space go forward like the arrows (left to the dialog, the focus
// would land on the first dot, or on "Close" from the second showing on).
const OWN_ARROWS =
  'input, textarea, select, [role="combobox"], [role="option"], [role="radio"], [role="slider"], [role="tab"]';
const OWN_ACTIVATION = `${OWN_ARROWS}, button, [role="switch"]`;

export function OnboardingWelcomeModal({ open, onComplete, showDontShowAgain = false }: OnboardingWelcomeModalProps) {
  const dispatch = useAppDispatch();
  const [slide, setSlide] = useState(0);
  const [views, setViews] = useState(0);
  const forward = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    setSlide(0);
    setViews(countView());
  }, [open]);

  const firstShowing = views <= 1;
  const last = SLIDES.length - 1;
  const next = () => (slide >= last ? onComplete() : setSlide(slide + 1));
  const previous = () => setSlide((s) => Math.max(0, s - 1));

  const onKeyDown = (event: KeyboardEvent) => {
    const within = (controls: string) => (event.target as Element).closest?.(controls) != null;
    if (event.key === 'ArrowRight' && !within(OWN_ARROWS)) next();
    else if (event.key === 'ArrowLeft' && !within(OWN_ARROWS)) previous();
    else if ((event.key === 'Enter' || event.key === ' ') && !within(OWN_ACTIVATION)) {
      event.preventDefault();
      next();
    } else return;
  };

  const current = SLIDES[slide]!;
  const block = (event: Event) => event.preventDefault();

  return (
    <Dialog.Root open={open} onOpenChange={(wanted) => !wanted && !firstShowing && onComplete()}>
      <Dialog.Content
        className="onboarding-modal"
        maxWidth="90vw"
        width="1000px"
        height="650px"
        data-testid="onboarding-modal"
        aria-describedby={undefined}
        onEscapeKeyDown={firstShowing ? block : undefined}
        onPointerDownOutside={firstShowing ? block : undefined}
        onInteractOutside={firstShowing ? block : undefined}
        onKeyDown={onKeyDown}
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          forward.current?.focus();
        }}
      >
        {!firstShowing && <DialogCloseButton />}
        <Flex direction="column" height="100%" gap="4">
          <Flex className="onboarding-body" gap="6" flexGrow="1">
            <Flex direction="column" gap="3" className="onboarding-text">
              <Dialog.Title size="7">
                {current.title}
                {current.superscript && <sup>{current.superscript}</sup>}
              </Dialog.Title>
              <Text size="3" color="gray">
                {current.text}
              </Text>
              {current.note && (
                <Text size="1" color="gray">
                  {current.note}
                </Text>
              )}
            </Flex>
            <div className="onboarding-picture" data-testid="onboarding-picture">
              <Picture kind={current.illustration} />
            </div>
          </Flex>
          <Flex justify="between" align="center">
            <Flex gap="2" role="group" aria-label="Slides">
              {SLIDES.map((s, i) => (
                <button
                  key={s.title}
                  type="button"
                  className="onboarding-dot"
                  aria-label={`Slide ${i + 1}`}
                  aria-current={i === slide ? 'step' : undefined}
                  onClick={() => setSlide(i)}
                />
              ))}
            </Flex>
            <Flex gap="3" align="center">
              {showDontShowAgain && !firstShowing && (
                <Button
                  variant="ghost"
                  color="gray"
                  onClick={() => {
                    dispatch(setOnboardingDontShowAgain(true));
                    onComplete();
                  }}
                >
                  Don't show again
                </Button>
              )}
              {slide > 0 && (
                <Button variant="soft" onClick={previous}>
                  Previous
                </Button>
              )}
              <Button ref={forward} onClick={next}>
                {slide === last ? 'Get Started' : 'Next'}
              </Button>
            </Flex>
          </Flex>
        </Flex>
        <VisuallyHidden>
          <Dialog.Description>
            Slide {slide + 1} of {SLIDES.length}
          </Dialog.Description>
        </VisuallyHidden>
      </Dialog.Content>
    </Dialog.Root>
  );
}
