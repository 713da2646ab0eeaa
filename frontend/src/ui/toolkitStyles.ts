// The UI toolkit's style sheet is large; it comes with the screens that use
// its components, so that the start-up screen never waits for it.
import '@radix-ui/themes/styles.css';
