import { Dialog, IconButton } from '@radix-ui/themes';
import { CloseIcon } from '../../ui/icons';

export function DialogCloseButton() {
  return (
    <Dialog.Close>
      <IconButton variant="ghost" aria-label="Close">
        <CloseIcon />
      </IconButton>
    </Dialog.Close>
  );
}
