// PostCSS, which Vite runs over every style sheet. The dark palette is written once, under
// `@media (prefers-color-scheme: dark)` in styles/tokens.css; this plugin makes the same block
// apply when the page is forced dark (data-scheme="dark") and keeps it off when forced light.

import darkThemeClass from 'postcss-dark-theme-class';

export default {
  plugins: [
    darkThemeClass({
      darkSelector: '[data-scheme="dark"]',
      lightSelector: '[data-scheme="light"]',
      rootSelector: ':root',
      useWhere: false,
    }),
  ],
};
