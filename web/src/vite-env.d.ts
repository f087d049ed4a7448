/// <reference types="vite/client" />

/** True in the development server, the tests and preview builds: the browser-preview harness is there. */
declare const __KLAVORA_PREVIEW__: boolean;
