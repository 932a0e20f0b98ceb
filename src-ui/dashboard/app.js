// Dashboard entry module: the page modules, then the frame's start-up.
// A new page is one file in pages/ (see frame.js for its API) plus its import
// line here; registration order is the order of the pages' setup work.
import { start } from './startup.js';

import './pages/overview.js';
import './pages/console.js';
import './pages/capture.js';
import './pages/gameitems.js';
import './pages/valueupdates.js';
import './pages/calculator.js';
import './pages/versions.js';
import './pages/tradehistory.js';
import './pages/account.js';
import './pages/settings.js';

start();
