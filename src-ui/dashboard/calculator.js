// Dashboard calculator page object (`window.veskoCalc`).
'use strict';
