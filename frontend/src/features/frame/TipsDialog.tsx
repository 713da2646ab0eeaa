import { Button, Dialog, Flex, Text } from '@radix-ui/themes';
import { ChevronLeftIcon, LightbulbIcon } from '../../ui/icons';
import { DialogCloseButton } from './DialogCloseButton';
import { useEffect, useState } from 'react';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { getColorScheme } from '../../app/themeSlice';
import { setShowOnboardingModal } from './frameSlice';
import { Carousel } from './Carousel';
import { carouselImage, hideBrokenImage, SLIDES } from './slides';

export interface TipsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function TipsDialog({ open, onOpenChange }: TipsDialogProps) {
  const dispatch = useAppDispatch();
  const scheme = useAppSelector(getColorScheme);
  const [page, setPage] = useState<'main' | 'carousel'>('main');
  useEffect(() => {
    if (open) setPage('main');
  }, [open]);

  const openPromptTips = () => {
    onOpenChange(false);
    dispatch(setShowOnboardingModal({ show: true, allowPermanentDismissal: false }));
  };

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Content maxWidth="800px" aria-describedby={undefined} data-testid="tips-dialog">
        <Flex justify="between" align="center" mb="3">
          {page === 'carousel' ? (
            <Button variant="ghost" onClick={() => setPage('main')}>
              <ChevronLeftIcon /> Back to Tips and Tricks
            </Button>
          ) : (
            <Dialog.Title mb="0">
              <LightbulbIcon /> Tips and Tricks
            </Dialog.Title>
          )}
          {page === 'carousel' && <Dialog.Title className="visually-hidden">Tips and Tricks</Dialog.Title>}
          <DialogCloseButton />
        </Flex>
        {page === 'carousel' ? (
          <Carousel slides={SLIDES} scheme={scheme} />
        ) : (
          <Flex gap="4" direction={{ initial: 'column', sm: 'row' }}>
            <TipsEntry
              title="Overview"
              image={carouselImage('InspCreateApps.png', scheme)}
              text="Learn key workflows to get the most out of Velmora Studio. From adding data and generating apps to editing charts and publishing to the cloud."
              onClick={() => setPage('carousel')}
            />
            <TipsEntry
              title="Prompt Tips"
              image={carouselImage('PromptTips.png', scheme)}
              text="Master the art of prompting with interactive examples. Learn how to write effective prompts for charts, computations, and multi-chart layouts."
              onClick={openPromptTips}
            />
          </Flex>
        )}
      </Dialog.Content>
    </Dialog.Root>
  );
}

function TipsEntry({
  title,
  image,
  text,
  onClick,
}: {
  title: string;
  image: string;
  text: string;
  onClick: () => void;
}) {
  return (
    <button type="button" className="tips-entry" onClick={onClick}>
      <img src={image} alt="" className="tips-entry-image" onError={hideBrokenImage} />
      <Text as="div" size="4" weight="bold">
        {title}
      </Text>
      <Text as="p" size="2" color="gray">
        {text}
      </Text>
    </button>
  );
}
