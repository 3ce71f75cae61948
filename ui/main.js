// The viewer's script: turns the static page into the live Level II viewer.
// The build bundles this module and the modules under src/ into the one
// classic script the page loads (build.mjs).
import { start } from './src/app.js';

start();
