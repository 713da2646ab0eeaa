// The page's first script: nothing but the import of the application, so
// that the static loader in index.html paints while the bundle loads; the
// application's style sheets come with the bundle instead of holding the
// first paint back.

import { showBootFailure } from './bootFailure';

import('./main').catch(showBootFailure);
