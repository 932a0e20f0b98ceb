// Bridge of the dashboard window: turns the shell's command call and event
// subscription into the page API object `window.dashboard`. Page code never
// touches the shell object itself.
(function () {
  'use strict';

  const shell = window.__veskoShell;
  const { invoke, bus, direct } = window.__veskoBridgeCore(shell, { label: 'dashboard bridge' });

  const cmd = (name) => () => invoke(name, {});

  const api = {
    winMinimize: cmd('win_minimize'),
    winMaximize: cmd('win_maximize'),
    winClose: cmd('win_close'),

    getAppInfo: cmd('get_app_info'),
    getOverlayStatus: cmd('get_overlay_status'),
    getLogs: cmd('get_logs'),
    getScreenshot: cmd('get_screenshot'),
    getCaptureFolders: cmd('get_capture_folders'),
    getSettings: cmd('get_settings'),
    getUpdateInfo: cmd('get_update_info'),
    getErrors: cmd('get_errors'),

    toggleOverlay: cmd('toggle_overlay'),
    startOverlay: cmd('start_overlay'),
    checkRobloxRunning: cmd('check_roblox_running'),
    ensureBundlesCurrent: cmd('ensure_bundles_current'),
    launchPettora: (mode, privateCode) => invoke('launch_pettora', { mode, privateCode }),

    setSetting: (key, value) => invoke('set_setting', { key, value }),

    checkForUpdate: cmd('velopack_check'),
    installUpdate: cmd('velopack_update'),

    clearLogs: cmd('clear_logs'),
    wipeUserData: cmd('wipe_user_data'),
    openCapturesFolder: cmd('open_captures_folder'),
    copyLogs: cmd('copy_logs'),

    zoomDashboard: (level) => invoke('zoom_dashboard', { level }),

    getValueSource: cmd('get_value_source'),
    valuesGetStatus: cmd('values_get_status'),
    valuesGetItems: (cat, search, sort, dir, limit, offset) =>
      invoke('values_get_items', { cat, search, sort, dir, limit, offset }),
    valuesGetItem: (cat, name) => invoke('values_get_item', { cat, name }),
    valuesGetItemHistory: (name, cat) => invoke('values_get_item_history', { name, cat, variant: '' }),
    valuesGetItemHistoryMulti: (name, cat) => invoke('values_get_item_history_multi', { name, cat }),
    valuesGetItemChanges: (name, cat) => invoke('values_get_item_changes', { name, cat }),
    valuesGetChanges: (limit, hours) => invoke('values_get_changes', { limit, hours }),
    valuesGetFetchLog: cmd('values_get_fetch_log'),
    valuesGetHistorySources: cmd('values_get_history_sources'),
    valuesHasSharedHistory: cmd('values_has_shared_history'),
    valuesRefresh: cmd('values_refresh'),
    valuesSearch: (query) => invoke('values_search', { query }),

    getTradeHistory: cmd('get_trade_history'),
    clearTradeHistory: cmd('clear_trade_history'),

    syncPeekServerSettings: cmd('sync_peek_server_settings'),
    syncApplySettingsRestore: cmd('sync_apply_settings_restore'),
    syncDismissSettingsRestore: cmd('sync_dismiss_settings_restore'),
    syncPullTradesNow: cmd('sync_pull_trades_now'),
    syncBackfillStatus: cmd('sync_backfill_status'),

    listTestCaptures: cmd('list_test_captures'),
    getTestCaptureCrops: cmd('get_test_capture_crops'),
    saveRawCapture: cmd('save_raw_capture'),
    openTestCapturesFolder: cmd('open_test_captures_folder'),
    getTestCaptureThumbnail: (filePath) => invoke('get_test_capture_thumbnail', { filePath }),
    processTestCapture: (filePath) => invoke('process_test_capture', { filePath }),

    getAssetStatus: cmd('get_asset_status'),
    authGetStoredCredentials: cmd('auth_get_stored_credentials'),
    authGetRobloxAvatar: (robloxId) => invoke('auth_get_roblox_avatar', { robloxId }),
    authRobloxLogin: cmd('auth_roblox_login'),
    onRobloxAuthSuccess: direct('roblox-auth-success'),
    onRobloxAuthError: direct('roblox-auth-error'),

    onAssetSyncProgress: direct('asset-sync-progress'),
    onSyncRestoreAvailable: direct('sync-restore-available'),
    onTradeSyncProgress: direct('trade-sync-progress'),

    onLogEntry: bus('log-entry'),
    onStatusChanged: bus('status-changed'),
    onUpdateAvailable: bus('update-available'),
    onDownloadProgress: bus('download-progress'),
    onUpdaterStatus: bus('updater-status'),
    onValuesStatus: bus('values-status'),
    onAssetDownloadProgress: bus('asset-download-progress'),

    // Where item and badge pictures are served on this platform.
    imageOrigin: (shell && typeof shell.imageOrigin === 'string') ? shell.imageOrigin : '',
  };

  window.dashboard = Object.freeze(api);
})();
