// Dashboard entry module: the page table (which imports every page module),
// the page sections built from it, then the frame's start-up. Start-up is
// finished (frame.js `ready`) once the pages' style sheets have loaded too.
import { start } from './startup.js';
import { mountPages } from './frame.js';
import { PAGE_TABLE } from './page-table.js';

start(mountPages(PAGE_TABLE));
