// The static loader's colour scheme from the user's stored choice, set
// before its first paint: index.html loads this file blocking in its head
// (the page's content policy admits no inline script). "system", no choice,
// an unknown value or storage that refuses the read leave the attribute
// off, and the loader follows the system's scheme by its media query, as
// the app reads the same key (src/app/themeSlice.ts).
(function () {
  try {
    var choice = window.localStorage.getItem('theme_preference');
    if (choice === 'light' || choice === 'dark') {
      document.documentElement.setAttribute('data-loader-scheme', choice);
    }
  } catch (error) {
    // The system's scheme, as the app falls back to.
  }
})();
