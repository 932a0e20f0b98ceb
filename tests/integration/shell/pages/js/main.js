import { marker } from './marker.js';
window.__probeModule = marker;
