import { Dialog, IconButton } from '@radix-ui/themes';
import { CloseIcon } from '../components/icons';

export function DialogCloseButton() {
  return (
    <Dialog.Close>
      <IconButton variant="ghost" aria-label="Close">
        <CloseIcon />
      </IconButton>
    </Dialog.Close>
  );
}
