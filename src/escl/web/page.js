// The scanner's page: it scans through the server's own eSCL resources,
// as any network scanning client does. Everything it shows is set as text
// (never as markup), and the settings it sends hold only numbers and the
// names the capabilities offered.
'use strict';

(function () {
  const SCAN = 'http://schemas.hp.com/imaging/escl/2011/05/03';
  const PWG = 'http://www.pwg.org/schemas/2010/12/sm';
  const UNITS_PER_INCH = 300; // eSCL regions are in 1/300 inch
  const MM_PER_INCH = 25.4;

  const MODE_NAMES = {
    RGB24: 'Colour',
    Grayscale8: 'Gray',
    BlackAndWhite1: 'Black and white',
    RGB48: 'Colour, 16 bits',
    Grayscale16: 'Gray, 16 bits',
  };
  const FORMATS = {
    'image/jpeg': { name: 'JPEG', ext: 'jpg' },
    'image/png': { name: 'PNG', ext: 'png' },
    'application/pdf': { name: 'PDF', ext: 'pdf' },
  };

  const el = (id) => document.getElementById(id);
  const ui = {
    model: el('model'),
    state: el('state'),
    mode: el('mode'),
    resolution: el('resolution'),
    format: el('format'),
    area: el('area'),
    preview: el('preview'),
    scan: el('scan'),
    whole: el('whole'),
    cancel: el('cancel'),
    activity: el('activity'),
    progress: el('progress'),
    progressText: el('progress-text'),
    message: el('message'),
    result: el('result'),
    download: el('download'),
    stage: el('stage'),
    image: el('preview-image'),
    selection: el('selection'),
    hint: el('hint'),
  };

  const caps = {
    model: '',
    width: 0, // the bed, in 1/300 inch
    height: 0,
    minWidth: 1,
    minHeight: 1,
    resolutions: [],
    modes: [],
    formats: [],
  };

  let previewDpi = 0; // resolution of the preview shown
  let region = null; // {x, y, w, h} in 1/300 inch; null: the whole bed
  let job = null; // {path, uuid, cancelled} of the job running
  let previewUrl = null;
  let downloadUrl = null;

  class Busy extends Error {}
  class Refused extends Error {}

  // --- what the page shows ------------------------------------------------

  function say(text) {
    ui.message.textContent = text;
  }

  function setWorking(working) {
    if (working) {
      ui.progressText.textContent = '';
      delete ui.progressText.dataset.bytes;
      delete ui.progressText.dataset.state;
    }
    for (const control of [ui.preview, ui.scan, ui.whole, ui.mode, ui.resolution, ui.format])
      control.disabled = working;
    ui.cancel.hidden = !working;
    ui.activity.hidden = !working;
    ui.progress.hidden = !working;
  }

  function bytes(n) {
    if (n < 1024) return n + ' bytes';
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KiB';
    return (n / (1024 * 1024)).toFixed(1) + ' MiB';
  }

  function mm(units) {
    return ((units * MM_PER_INCH) / UNITS_PER_INCH).toFixed(1);
  }

  function showArea() {
    if (!region) {
      ui.area.textContent = 'the whole bed';
      ui.area.dataset.region = '';
      ui.selection.hidden = true;
      return;
    }
    ui.area.textContent =
      mm(region.w) + ' × ' + mm(region.h) + ' mm, ' + mm(region.x) + ' mm from the left and ' +
      mm(region.y) + ' mm from the top';
    ui.area.dataset.region = [region.x, region.y, region.w, region.h].join(',');
    drawSelection();
  }

  // The chosen area over the preview, in the image's displayed pixels.
  function drawSelection() {
    if (!region || !previewDpi || !ui.image.naturalWidth) {
      ui.selection.hidden = true;
      return;
    }
    const scale = ((previewDpi / UNITS_PER_INCH) * ui.image.clientWidth) / ui.image.naturalWidth;
    ui.selection.style.left = region.x * scale + 'px';
    ui.selection.style.top = region.y * scale + 'px';
    ui.selection.style.width = region.w * scale + 'px';
    ui.selection.style.height = region.h * scale + 'px';
    ui.selection.hidden = false;
  }

  // --- eSCL ---------------------------------------------------------------

  function parseXml(text) {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    if (doc.getElementsByTagName('parsererror').length)
      throw new Error('the scanner sent a malformed answer');
    return doc;
  }

  const texts = (node, ns, name) =>
    Array.from(node.getElementsByTagNameNS(ns, name), (e) => e.textContent.trim());
  const first = (node, ns, name) => texts(node, ns, name)[0] || '';

  async function loadCapabilities() {
    const answer = await fetch('/eSCL/ScannerCapabilities', { cache: 'no-store' });
    if (!answer.ok)
      throw new Error('the scanner did not describe itself (HTTP ' + answer.status + ')');
    const doc = parseXml(await answer.text());
    caps.model = first(doc, PWG, 'MakeAndModel') || 'Scanner';
    caps.width = parseInt(first(doc, SCAN, 'MaxWidth'), 10) || 0;
    caps.height = parseInt(first(doc, SCAN, 'MaxHeight'), 10) || 0;
    caps.minWidth = Math.max(1, parseInt(first(doc, SCAN, 'MinWidth'), 10) || 1);
    caps.minHeight = Math.max(1, parseInt(first(doc, SCAN, 'MinHeight'), 10) || 1);
    const dpis = new Set();
    for (const r of doc.getElementsByTagNameNS(SCAN, 'DiscreteResolution')) {
      const x = parseInt(first(r, SCAN, 'XResolution'), 10);
      if (x > 0 && x === parseInt(first(r, SCAN, 'YResolution'), 10)) dpis.add(x);
    }
    caps.resolutions = Array.from(dpis).sort((a, b) => a - b);
    caps.modes = Array.from(new Set(texts(doc, SCAN, 'ColorMode')));
    caps.formats = Array.from(new Set(texts(doc, PWG, 'DocumentFormat'))).filter(
      (f) => f in FORMATS);
    const lists = [caps.resolutions, caps.modes, caps.formats];
    if (!caps.width || !caps.height || lists.some((l) => !l.length))
      throw new Error('the scanner described itself incompletely');
  }

  async function scannerStatus() {
    const answer = await fetch('/eSCL/ScannerStatus', { cache: 'no-store' });
    if (!answer.ok) throw new Error('HTTP ' + answer.status);
    const doc = parseXml(await answer.text());
    const jobs = {};
    for (const info of doc.getElementsByTagNameNS(SCAN, 'JobInfo'))
      jobs[first(info, PWG, 'JobUuid')] = first(info, PWG, 'JobState');
    return { state: first(doc, PWG, 'State'), jobs: jobs };
  }

  async function showScannerState() {
    try {
      const s = await scannerStatus();
      ui.state.textContent =
        s.state === 'Idle' ? 'Ready' : s.state === 'Processing' ? 'Busy: scanning' : s.state;
    } catch (e) {
      ui.state.textContent = 'The scanner does not answer';
    }
  }

  function escapeXml(text) {
    return String(text).replace(/[<>&"']/g, (c) => '&#' + c.charCodeAt(0) + ';');
  }

  function settingsXml(s) {
    let x =
      '<?xml version="1.0" encoding="UTF-8"?>\n' +
      '<scan:ScanSettings xmlns:scan="' + SCAN + '" xmlns:pwg="' + PWG + '">' +
      '<pwg:Version>2.63</pwg:Version>' +
      '<scan:Intent>' + escapeXml(s.intent) + '</scan:Intent>';
    if (s.region) {
      const r = s.region;
      x +=
        '<pwg:ScanRegions><pwg:ScanRegion>' +
        '<pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>' +
        '<pwg:XOffset>' + Math.round(r.x) + '</pwg:XOffset>' +
        '<pwg:YOffset>' + Math.round(r.y) + '</pwg:YOffset>' +
        '<pwg:Width>' + Math.round(r.w) + '</pwg:Width>' +
        '<pwg:Height>' + Math.round(r.h) + '</pwg:Height>' +
        '</pwg:ScanRegion></pwg:ScanRegions>';
    }
    x +=
      '<pwg:InputSource>Platen</pwg:InputSource>' +
      '<scan:ColorMode>' + escapeXml(s.mode) + '</scan:ColorMode>' +
      '<scan:XResolution>' + Math.round(s.dpi) + '</scan:XResolution>' +
      '<scan:YResolution>' + Math.round(s.dpi) + '</scan:YResolution>' +
      '<pwg:DocumentFormat>' + escapeXml(s.format) + '</pwg:DocumentFormat>' +
      '</scan:ScanSettings>';
    return x;
  }

  async function reason(answer) {
    const text = (await answer.text()).trim();
    return text ? text.slice(0, 300) : 'HTTP ' + answer.status;
  }

  // One job: posted, its document fetched as a stream (progress() is told
  // the bytes so far), the eSCL job state shown meanwhile. A Blob, or an
  // exception: Busy for 503, Refused for settings the scanner cannot do.
  async function runJob(settings, progress) {
    const posted = await fetch('/eSCL/ScanJobs', {
      method: 'POST',
      headers: { 'Content-Type': 'text/xml' },
      body: settingsXml(settings),
    });
    if (posted.status === 503) throw new Busy();
    if (posted.status === 400 || posted.status === 409) throw new Refused(await reason(posted));
    if (posted.status !== 201) throw new Error(await reason(posted));
    // Only the path of the Location is used: the job is on this server,
    // whatever host name the Location was given.
    const path = new URL(posted.headers.get('Location') || '', window.location.href).pathname;
    const match = /^\/eSCL\/ScanJobs\/([0-9a-f-]{36})$/.exec(path);
    if (!match) throw new Error('the scanner named no job');
    job = { path: path, uuid: match[1], cancelled: false, state: 'Pending' };
    const current = job;
    const poll = window.setInterval(async () => {
      try {
        const s = await scannerStatus();
        if (s.jobs[current.uuid]) current.state = s.jobs[current.uuid];
      } catch (e) {
        // The next poll tries again; the transfer says whether it failed.
      }
    }, 500);
    try {
      const doc = await fetch(path + '/NextDocument', { cache: 'no-store' });
      if (!doc.ok) throw new Error(await reason(doc));
      const type = doc.headers.get('Content-Type') || settings.format;
      const reader = doc.body.getReader();
      const chunks = [];
      let received = 0;
      progress(0, current.state);
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        received += value.length;
        progress(received, current.state);
      }
      try {
        const s = await scannerStatus();
        if (s.jobs[current.uuid]) current.state = s.jobs[current.uuid];
      } catch (e) {
        // Shown as it was last seen.
      }
      progress(received, current.state);
      return new Blob(chunks, { type: type });
    } catch (e) {
      if (current.cancelled) throw new Error('Cancelled.');
      throw e;
    } finally {
      window.clearInterval(poll);
      job = null;
    }
  }

  // --- preview and area ---------------------------------------------------

  function selected() {
    return {
      mode: ui.mode.value,
      dpi: parseInt(ui.resolution.value, 10),
      format: ui.format.value,
    };
  }

  function failure(e) {
    if (e instanceof Busy)
      return 'The scanner is busy: someone else is scanning. Try again when that scan is done.';
    if (e instanceof Refused) return 'The scanner cannot scan these settings: ' + e.message;
    if (e instanceof TypeError) return 'The connection to the scanner was lost.';
    return e.message || String(e);
  }

  async function makePreview() {
    say('');
    setWorking(true);
    // The lowest resolution of at least 75 dpi: fast, and enough to see
    // what lies on the bed.
    const dpi = caps.resolutions.find((r) => r >= 75) || caps.resolutions[0];
    try {
      const settings = { intent: 'Preview', mode: 'RGB24', dpi: dpi, format: 'image/jpeg' };
      const blob = await runJob(settings, (n, state) => {
        ui.progressText.textContent = 'Preview: ' + bytes(n) + ' received (job ' + state + ')';
      });
      if (previewUrl) URL.revokeObjectURL(previewUrl);
      previewUrl = URL.createObjectURL(blob);
      await new Promise((resolve, reject) => {
        ui.image.onload = resolve;
        ui.image.onerror = () => reject(new Error('the preview could not be shown'));
        ui.image.src = previewUrl;
      });
      previewDpi = dpi;
      ui.stage.hidden = false;
      ui.hint.textContent =
        'Drag on the preview to choose the area to scan; a click chooses the whole bed.';
      ui.image.dataset.dpi = String(dpi);
      showArea();
    } catch (e) {
      say(failure(e));
    } finally {
      setWorking(false);
      showScannerState();
    }
  }

  // A pointer's place on the preview as a point of the bed in whole
  // 1/300 inch: the image's displayed box spans its pixels, each pixel
  // 300/dpi of those units.
  function bedPoint(event) {
    const box = ui.image.getBoundingClientRect();
    const px = ((event.clientX - box.left) * ui.image.naturalWidth) / box.width;
    const py = ((event.clientY - box.top) * ui.image.naturalHeight) / box.height;
    const clamp = (v, hi) => Math.min(Math.max(v, 0), hi);
    return {
      x: clamp(Math.round((px * UNITS_PER_INCH) / previewDpi), caps.width),
      y: clamp(Math.round((py * UNITS_PER_INCH) / previewDpi), caps.height),
    };
  }

  // The area between two points of the bed, at least the scanner's
  // smallest and within the bed; null (the whole bed) for a click.
  function areaBetween(a, b) {
    let x = Math.min(a.x, b.x);
    let y = Math.min(a.y, b.y);
    let w = Math.abs(a.x - b.x);
    let h = Math.abs(a.y - b.y);
    if (w < 2 && h < 2) return null;
    w = Math.min(Math.max(w, caps.minWidth), caps.width);
    h = Math.min(Math.max(h, caps.minHeight), caps.height);
    x = Math.min(x, caps.width - w);
    y = Math.min(y, caps.height - h);
    return { x: x, y: y, w: w, h: h };
  }

  let dragStart = null;

  ui.image.addEventListener('dragstart', (e) => e.preventDefault());
  ui.image.addEventListener('pointerdown', (e) => {
    if (!previewDpi || e.button !== 0 || ui.scan.disabled) return;
    e.preventDefault();
    ui.image.setPointerCapture(e.pointerId);
    dragStart = bedPoint(e);
  });
  ui.image.addEventListener('pointermove', (e) => {
    if (!dragStart) return;
    region = areaBetween(dragStart, bedPoint(e));
    showArea();
  });
  const endDrag = (e) => {
    if (!dragStart) return;
    region = areaBetween(dragStart, bedPoint(e));
    dragStart = null;
    showArea();
  };
  ui.image.addEventListener('pointerup', endDrag);
  ui.image.addEventListener('pointercancel', () => {
    dragStart = null;
  });
  window.addEventListener('resize', drawSelection);

  // --- scan ---------------------------------------------------------------

  function fileName(format) {
    const now = new Date();
    const two = (n) => String(n).padStart(2, '0');
    return (
      'scan-' + now.getFullYear() + two(now.getMonth() + 1) + two(now.getDate()) + '-' +
      two(now.getHours()) + two(now.getMinutes()) + two(now.getSeconds()) + '.' +
      FORMATS[format].ext
    );
  }

  async function scan() {
    say('');
    ui.result.hidden = true;
    setWorking(true);
    const s = selected();
    s.intent = s.mode.startsWith('RGB') ? 'Photo' : 'Document';
    s.region = region;
    const started = Date.now();
    const progress = (what, n, state) => {
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      ui.progressText.textContent =
        what + ': ' + bytes(n) + ' received in ' + seconds + ' s (job ' + state + ')';
      ui.progressText.dataset.bytes = String(n);
      ui.progressText.dataset.state = state;
    };
    try {
      const blob = await runJob(s, (n, state) => progress('Scanning', n, state));
      progress('Scanned', Number(ui.progressText.dataset.bytes), ui.progressText.dataset.state);
      if (downloadUrl) URL.revokeObjectURL(downloadUrl);
      downloadUrl = URL.createObjectURL(blob);
      const name = fileName(s.format);
      ui.download.href = downloadUrl;
      ui.download.download = name;
      ui.download.textContent = 'Download ' + name + ' (' + bytes(blob.size) + ')';
      ui.result.hidden = false;
    } catch (e) {
      say(failure(e));
    } finally {
      setWorking(false);
      // The last progress line stays: what arrived and the job's state.
      ui.activity.hidden = false;
      showScannerState();
    }
  }

  async function cancel() {
    const current = job;
    if (!current) return;
    current.cancelled = true;
    try {
      await fetch(current.path, { method: 'DELETE' });
    } catch (e) {
      // The transfer's end says the rest.
    }
  }

  // 16 bits per sample do not fit JPEG.
  function matchFormats() {
    const deep = ui.mode.value === 'RGB48' || ui.mode.value === 'Grayscale16';
    for (const option of ui.format.options) option.disabled = deep && option.value === 'image/jpeg';
    if (ui.format.selectedOptions[0] && ui.format.selectedOptions[0].disabled) {
      const other = Array.from(ui.format.options).find((o) => !o.disabled);
      if (other) ui.format.value = other.value;
    }
  }

  function fill(select, values, label, preferred) {
    select.replaceChildren();
    for (const v of values) select.add(new Option(label(v), String(v)));
    if (values.includes(preferred)) select.value = String(preferred);
  }

  async function start() {
    try {
      await loadCapabilities();
    } catch (e) {
      ui.state.textContent = 'The scanner cannot be used: ' + failure(e);
      return;
    }
    ui.model.textContent = caps.model;
    document.title = caps.model;
    fill(ui.mode, caps.modes, (m) => MODE_NAMES[m] || m, 'RGB24');
    fill(ui.resolution, caps.resolutions, (r) => r + ' dpi', 300);
    fill(ui.format, caps.formats, (f) => FORMATS[f].name, 'image/jpeg');
    ui.mode.addEventListener('change', matchFormats);
    ui.preview.addEventListener('click', makePreview);
    ui.scan.addEventListener('click', scan);
    ui.cancel.addEventListener('click', cancel);
    ui.whole.addEventListener('click', () => {
      region = null;
      showArea();
    });
    setWorking(false);
    ui.activity.hidden = true;
    showArea();
    await showScannerState();
    // Others scan too (the tool, the SANE backend, other clients): the
    // state stays current while nobody scans from this page.
    window.setInterval(() => {
      if (!job) showScannerState();
    }, 5000);
  }

  start();
})();
