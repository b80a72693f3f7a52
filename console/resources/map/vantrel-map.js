// The console's map page: markers, tracks and geofences on Leaflet, the script
// functions the console calls by name, and the calls back into the console
// through its external object (a QWebChannel object when hosted by the console).
(function () {
"use strict";

var cfg = window.VANTREL_MAP || {family: "google", language: "en", realTime: false};

var TEXTS = {
    en: {noTiles: "Map tiles are unavailable: showing positions on a plain grid.",
         zoomIn: "+", zoomOut: "\u2212", box: "Box select", center: "Follow speaker",
         polygon: "Area", circle: "Circle", marker: "Marker", save: "Save", cancel: "Cancel",
         name: "Name", call: "Call", track: "Track", realTime: "Real-time", fences: "Fences"},
    tr: {noTiles: "Harita karolar\u0131 yok: konumlar d\u00fcz bir \u0131zgarada g\u00f6steriliyor.",
         zoomIn: "+", zoomOut: "\u2212", box: "Kutu se\u00e7imi", center: "Konu\u015fan\u0131 izle",
         polygon: "Alan", circle: "Daire", marker: "\u0130\u015faret", save: "Kaydet",
         cancel: "\u0130ptal", name: "Ad", call: "Ara", track: "\u0130z", realTime: "Canl\u0131",
         fences: "\u00c7itler"},
    zh: {noTiles: "\u5730\u56fe\u74e6\u7247\u4e0d\u53ef\u7528\uff0c\u4f4d\u7f6e\u663e\u793a\u5728\u7f51\u683c\u4e0a\u3002",
         zoomIn: "+", zoomOut: "\u2212", box: "\u6846\u9009", center: "\u8ddf\u968f\u8bb2\u8bdd\u4eba",
         polygon: "\u533a\u57df", circle: "\u5706\u5f62", marker: "\u6807\u6ce8", save: "\u4fdd\u5b58",
         cancel: "\u53d6\u6d88", name: "\u540d\u79f0", call: "\u547c\u53eb", track: "\u8f68\u8ff9",
         realTime: "\u5b9e\u65f6", fences: "\u56f4\u680f"},
    tw: {noTiles: "\u5730\u5716\u74e6\u7247\u4e0d\u53ef\u7528\uff0c\u4f4d\u7f6e\u986f\u793a\u5728\u7db2\u683c\u4e0a\u3002",
         zoomIn: "+", zoomOut: "\u2212", box: "\u6846\u9078", center: "\u8ddf\u96a8\u8b1b\u8a71\u4eba",
         polygon: "\u5340\u57df", circle: "\u5713\u5f62", marker: "\u6a19\u8a3b", save: "\u5132\u5b58",
         cancel: "\u53d6\u6d88", name: "\u540d\u7a31", call: "\u547c\u53eb", track: "\u8ecc\u8de1",
         realTime: "\u5373\u6642", fences: "\u570d\u6b04"}
};
var T = TEXTS[cfg.language] || TEXTS.en;

// ---- the console's external object ----------------------------------------

var NOT_IMPLEMENTED = 0x80004001;
var bridge = null;         // the channel object, once connected
var bridgeQueue = [];      // calls made before the channel was up

function sendExternal(name, args, resolve, reject) {
    bridge.invoke(name, args, function (r) {
        if (r && r.ok) {
            resolve(r.value);
        } else {
            var e = new Error(name + ": not implemented (0x80004001)");
            e.number = NOT_IMPLEMENTED;
            reject(e);
        }
    });
}

// Calls a console name; a promise of its result, rejected with a script error
// when the console refuses the call.
function callExternal(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve, reject) {
        if (bridge) sendExternal(name, args, resolve, reject);
        else bridgeQueue.push([name, args, resolve, reject]);
    });
}

var external = {};
["ShowMessageBox", "GetProcessID", "ShowBoxSelectMarker", "GetCenterSpeakerState",
 "BaiduMemCall", "BaiduMemTravel", "BaiduMemClick", "MoveCenterFinished", "GetInterestPoint",
 "GetElectronicFence", "ShowElectronicFence", "MapAddFenceEvent", "MapMemRealTimeLoc"
].forEach(function (n) {
    external[n] = function () {
        return callExternal.apply(null, [n].concat(Array.prototype.slice.call(arguments)));
    };
});
window.vantrelExternal = external;
window.vantrelCallExternal = callExternal;

function connectBridge() {
    if (typeof QWebChannel === "undefined" || typeof qt === "undefined" || !qt.webChannelTransport)
        return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.mapExternal || null;
        if (!bridge) return;
        var q = bridgeQueue; bridgeQueue = [];
        q.forEach(function (c) { sendExternal(c[0], c[1], c[2], c[3]); });
    });
}

function quietly(p) { if (p && p.catch) p.catch(function () {}); }

// ---- the map and its tiles -------------------------------------------------

function baiduCrs() {
    var res = [];
    for (var i = 0; i < 20; i++) res.push(Math.pow(2, 18 - i));
    return new L.Proj.CRS("EPSG:900913",
        "+proj=merc +a=6378206 +b=6356584.314245179 +lat_ts=0.0 +lon_0=0.0 +x_0=0 +y_0=0 " +
        "+k=1.0 +units=m +nadgrids=@null +wktext +no_defs",
        {resolutions: res, origin: [0, 0],
         bounds: L.bounds([20037508.342789244, 0], [0, 20037508.342789244])});
}

var BingLayer = L.TileLayer.extend({
    getTileUrl: function (c) {
        var key = "";
        for (var i = c.z; i > 0; i--) {
            var digit = 0, mask = 1 << (i - 1);
            if ((c.x & mask) !== 0) digit++;
            if ((c.y & mask) !== 0) digit += 2;
            key += digit;
        }
        return L.Util.template(this._url, {s: this._getSubdomain(c), q: key});
    }
});

// Tiles kept on this machine (the console serves them), for a desk without internet.
var localTiles = window.VANTREL_TILES || null;

function tileLayer() {
    var zh = cfg.language === "zh" || cfg.language === "tw";
    if (localTiles) {
        var z = Math.max(0, Math.min(22, Number(localTiles.maxZoom) || 19));
        return L.tileLayer(String(localTiles.url), {maxNativeZoom: z, maxZoom: Math.max(z, 18)});
    }
    switch (cfg.family) {
    case "googlechina":
        return L.tileLayer("https://mt{s}.google.cn/vt/lyrs=m&hl=zh-CN&gl=cn&x={x}&y={y}&z={z}",
                           {subdomains: "0123", maxZoom: 20});
    case "google":
        return L.tileLayer("https://mt{s}.google.com/vt/lyrs=m&hl=" + (zh ? "zh-CN" : cfg.language) +
                           "&x={x}&y={y}&z={z}", {subdomains: "0123", maxZoom: 20});
    case "autonavi":
        return L.tileLayer("https://webrd0{s}.is.autonavi.com/appmaptile?lang=zh_cn&size=1&scale=1&style=8&x={x}&y={y}&z={z}",
                           {subdomains: "1234", maxZoom: 18});
    case "bing":
        return new BingLayer("https://ecn.t{s}.tiles.virtualearth.net/tiles/r{q}.jpeg?g=1&mkt=" +
                             (zh ? "zh-CN" : "en-US"), {subdomains: "0123", maxZoom: 19});
    default:
        return L.tileLayer("https://maponline{s}.bdimg.com/tile/?qt=vtile&x={x}&y={y}&z={z}&styles=pl&scaler=1&udt=",
                           {subdomains: "0123", maxZoom: 18, minZoom: 3, tms: true});
    }
}

var mapOptions = {zoomControl: false, boxZoom: false, attributionControl: false};
// Local tiles are in the usual web-mercator layout whatever the provider.
if (cfg.family === "baidu" && L.Proj && !localTiles) mapOptions.crs = baiduCrs();
var map = L.map("map", mapOptions).setView([31.2304, 121.4737], 12);

var notice = L.DomUtil.create("div", "vt-notice", document.body);
notice.textContent = T.noTiles;
var tilesLoaded = 0, tilesFailed = 0;
var tiles = tileLayer();
tiles.on("tileload", function () { tilesLoaded++; notice.style.display = "none"; });
tiles.on("tileerror", function () {
    tilesFailed++;
    if (tilesLoaded === 0) notice.style.display = "block";
});
tiles.addTo(map);
if (navigator.onLine === false) notice.style.display = "block";
// A tile server that never answers gives no error either.
setTimeout(function () { if (tilesLoaded === 0) notice.style.display = "block"; }, 8000);

// ---- markers ----------------------------------------------------------------

var markers = {};     // name -> {marker, id, name, state, lng, lat, checked}
var speaker = null;
var speakerHalo = null;
var memberMarker = null;

function num(t) { var v = parseFloat(t); return isFinite(v) ? v : NaN; }
function validLatLng(lng, lat) {
    return isFinite(lng) && isFinite(lat) && Math.abs(lat) <= 90 && Math.abs(lng) <= 180;
}

function markIcon(state, extra) {
    var cls = "vt-mark";
    if (state === "SOS") cls += " sos";
    else if (state === "MANDOWN") cls += " mandown";
    else if (state === "0") cls += " offline";
    if (extra) cls += " " + extra;
    return L.divIcon({className: "", html: "<div class='" + cls + "'></div>", iconSize: [18, 18],
                      iconAnchor: [9, 9]});
}

function popupFor(entry) {
    var div = document.createElement("div");
    var title = document.createElement("div");
    title.textContent = entry.name + (entry.caption ? " \u2014 " + entry.caption : "");
    div.appendChild(title);
    [[T.call, "BaiduMemCall"], [T.track, "BaiduMemTravel"], [T.realTime, "MapMemRealTimeLoc"]]
        .forEach(function (b) {
            var btn = document.createElement("button");
            btn.textContent = b[0];
            btn.onclick = function () { quietly(external[b[1]](String(entry.id))); };
            div.appendChild(btn);
        });
    return div;
}

// Members are drawn on one canvas (thousands stay fast); alarm markers and the
// speaker's halo are elements of their own so that they can pulse.
var canvas = L.canvas({padding: 0.2});
var COLOURS = {"0": "#9aa0a6", "SOS": "#e02020", "MANDOWN": "#ff8c00"};
function isAlarmState(state) { return state === "SOS" || state === "MANDOWN"; }
function styleFor(e) {
    return {fillColor: COLOURS[e.state] || "#2a7de1", color: e.checked ? "#1bbf4a" : "#ffffff",
            weight: e.checked ? 3 : 2};
}
function restyle(e) {
    if (e.marker.setStyle) e.marker.setStyle(styleFor(e));
    else e.marker.setIcon(markIcon(e.state, e.checked ? "checked" : ""));
}

function setMarker(index, rawLng, rawLat, name, caption, state, lng, lat) {
    var x = num(lng), y = num(lat);
    if (!validLatLng(x, y) || !name) return false;
    var key = String(name);
    var e = markers[key];
    if (!e) {
        e = {id: String(index), name: key, checked: false, state: String(state)};
        if (isAlarmState(e.state)) {
            e.marker = L.marker([y, x], {icon: markIcon(state), zIndexOffset: 1000});
        } else {
            var st = styleFor(e);
            st.renderer = canvas; st.radius = 7; st.fillOpacity = 1;
            e.marker = L.circleMarker([y, x], st);
        }
        e.marker.addTo(map);
        // Tooltips are made when first needed: thousands of markers load faster.
        // A dot already named at street zoom keeps its label.
        e.marker.on("mouseover", function () {
            if (!e.marker.getTooltip()) e.marker.bindTooltip(key).openTooltip();
        });
        e.marker.on("click", function () {
            e.checked = !e.checked;
            restyle(e);
            if (/^\d+$/.test(e.id)) quietly(external.BaiduMemClick(e.id));
        });
        e.marker.on("contextmenu", function () {
            L.popup().setLatLng(e.marker.getLatLng()).setContent(popupFor(e)).openOn(map);
        });
        markers[key] = e;
    } else {
        e.marker.setLatLng([y, x]);
        if (e.state !== String(state)) { e.state = String(state); restyle(e); }
    }
    e.id = String(index);
    e.caption = String(caption);
    e.lng = x; e.lat = y;
    if (speaker === e && speakerHalo) speakerHalo.setLatLng([y, x]);
    labelAtStreetZoom(e);
    return e;
}

// From street zoom on, the dots carry their names; farther out the names
// would cover one another, so they show on hover only.
var LABEL_ZOOM = 15;
function labelAtStreetZoom(e) {
    var want = map.getZoom() >= LABEL_ZOOM;
    if (want === !!e.labelled) return;
    e.marker.unbindTooltip();
    e.labelled = want;
    if (want) {
        e.marker.bindTooltip(e.name, {permanent: true, direction: "right", offset: [8, 0],
                                      className: "vt-name"});
    }
}
function relabel() { for (var k in markers) labelAtStreetZoom(markers[k]); }
map.on("zoomend", relabel);
// The names shown, for checks; with a zoom, goes there first (no animation).
window.vantrelMapLabels = function (zoom) {
    if (zoom !== undefined) map.setZoom(zoom, {animate: false});
    var names = [];
    for (var k in markers) if (markers[k].labelled) names.push(k);
    return {zoom: map.getZoom(), names: names.sort().join(",")};
};

// The first positions to arrive frame the whole fleet once; after that the
// view is the dispatcher's (or follows an alarm or the speaker).
var firstFitTimer = null, firstFitDone = false;
function fitFleetOnce() {
    if (firstFitDone || firstFitTimer) return;
    firstFitTimer = setTimeout(function () {
        firstFitTimer = null;
        firstFitDone = true;
        var pts = [];
        for (var k in markers) pts.push([markers[k].lat, markers[k].lng]);
        if (pts.length > 1) map.fitBounds(L.latLngBounds(pts), {padding: [30, 30], maxZoom: 16});
        else if (pts.length === 1) map.setView(pts[0], Math.max(map.getZoom(), 14));
    }, 300);
}

// 8: index (user id), received lng, lat, name ("-SOSALARM" for an alarm),
// caption, state, display lng, lat.
window.AddMoreMarks = function (index, rawLng, rawLat, name, caption, state, lng, lat) {
    var e = setMarker(index, rawLng, rawLat, name, caption, state, lng, lat);
    if (!e) return false;
    if (/-SOSALARM$/.test(String(name))) {
        firstFitDone = true; // the alarm's place matters more than the fleet
        map.setView([e.lat, e.lng], Math.max(map.getZoom(), 15));
    } else {
        fitFleetOnce();
        checkFences(e.id, e.name, e.lng, e.lat, caption);
    }
    return true;
};

// The member's own marker (not an alarm's) by user id.
function markerKeyOf(id) {
    for (var k in markers) {
        if (markers[k].id === String(id) && !/-SOSALARM$/.test(k)) return k;
    }
    return null;
}

// Keeps every given point in view: the view moves when one would leave it,
// and zooms in only when the group has drawn together noticeably, so a
// dispatcher watching a group is not thrown from member to member.
function keepInView(pts) {
    if (!pts.length) return;
    var b = L.latLngBounds(pts);
    var maxZoom = 16;
    var fitted = pts.length > 1 ? Math.min(map.getBoundsZoom(b.pad(0.15)), maxZoom) : Math.max(map.getZoom(), 14);
    var shown = map.getBounds().pad(-0.05);
    if (shown.contains(b) && fitted - map.getZoom() < 2) return;
    if (pts.length > 1) map.fitBounds(b.pad(0.15), {maxZoom: maxZoom, animate: false});
    else map.setView(pts[0], fitted, {animate: false});
}

// 1: "id,name,lng,lat,time,state;..." (display coordinates) for the group
// being tracked; the whole group is kept in view.
window.AddGroupRealTimeMarks = function (list) {
    var n = 0, pts = [];
    String(list).split(";").forEach(function (item) {
        var f = item.split(",");
        if (f.length < 6) return;
        var key = markerKeyOf(f[0]) || f[1];
        var e = setMarker(f[0], f[2], f[3], key, f[4], f[5], f[2], f[3]);
        if (!e) return;
        n++;
        pts.push([e.lat, e.lng]);
        checkFences(e.id, e.name, e.lng, e.lat, f[4]);
    });
    firstFitDone = true; // the group decides the view from now on
    keepInView(pts);
    return n;
};

// 1: a marker's name; removes it (an alarm that ended).
window.RemoveMark = function (name) {
    var e = markers[String(name)];
    if (!e) return false;
    if (speaker === e) window.markerEndAnimation();
    map.removeLayer(e.marker);
    delete markers[String(name)];
    return true;
};

var realTimeMarks = {};
// 9: user id, name, display lng, lat, time, received lng, lat, state, "1" to
// centre; 1: a user id to remove ("" removes all).
window.AddGroupRealTimeMark = function (id, name, lng, lat, time, rawLng, rawLat, state, centre) {
    if (arguments.length === 1) {
        Object.keys(realTimeMarks).forEach(function (k) {
            if (id === "" || k === String(id)) { map.removeLayer(realTimeMarks[k]); delete realTimeMarks[k]; }
        });
        return true;
    }
    var x = num(lng), y = num(lat);
    if (!validLatLng(x, y)) return false;
    var m = realTimeMarks[id];
    if (!m) {
        m = realTimeMarks[id] = L.marker([y, x], {icon: markIcon(state)}).addTo(map);
        m.bindTooltip(String(name) + " " + String(time));
    } else {
        m.setLatLng([y, x]);
        m.setTooltipContent(String(name) + " " + String(time));
    }
    if (centre === "1") map.setView([y, x], Math.max(map.getZoom(), 15));
    checkFences(String(id), String(name), x, y, time);
    return true;
};

// 8, as AddMoreMarks: centre the map on the member who speaks.
window.CenterSpeakerLocate = function (index, rawLng, rawLat, name, caption, state, lng, lat) {
    var e = setMarker(index, rawLng, rawLat, name, caption, state, lng, lat);
    if (!e) return false;
    map.panTo([e.lat, e.lng]);
    return true;
};

// 8, as AddMoreMarks: the speaking member's marker pulses.
window.SpeakerAnimation = function (index, rawLng, rawLat, name, caption, state, lng, lat) {
    window.markerEndAnimation();
    var e = setMarker(index, rawLng, rawLat, name, caption, state, lng, lat);
    if (!e) return false;
    speakerHalo = L.marker([e.lat, e.lng], {icon: markIcon(e.state, "speaking"), interactive: false}).addTo(map);
    speaker = e;
    if (centreOnSpeaker) map.panTo([e.lat, e.lng]);
    return true;
};

window.markerEndAnimation = function () {
    if (speakerHalo) map.removeLayer(speakerHalo);
    speakerHalo = null;
    speaker = null;
    return true;
};

// 1: "lng,lat" of the member marker being placed.
window.MemMapMarkerJdWd = function (text) {
    var f = String(text).split(",");
    var x = num(f[0]), y = num(f[1]);
    if (!validLatLng(x, y)) return false;
    if (!memberMarker) memberMarker = L.marker([y, x], {icon: markIcon("1", "checked")}).addTo(map);
    else memberMarker.setLatLng([y, x]);
    map.panTo([y, x]);
    return true;
};

// 1: the member's name; the next click on the map places its marker.
window.StartMemMapMarker = function (name) {
    map.once("click", function (ev) {
        window.MemMapMarkerJdWd(ev.latlng.lng.toFixed(6) + "," + ev.latlng.lat.toFixed(6));
        if (memberMarker) memberMarker.bindTooltip(String(name)).openTooltip();
    });
    return true;
};

window.movetopoint = function (lng, lat) {
    var x = num(lng), y = num(lat);
    if (!validLatLng(x, y)) return false;
    map.setView([y, x], Math.max(map.getZoom(), 14));
    return true;
};

// 2: display lng, lat; reports MoveCenterFinished when the map has moved.
window.MoveCenterToLocation = function (lng, lat) {
    var x = num(lng), y = num(lat);
    if (!validLatLng(x, y)) return false;
    map.once("moveend", function () { quietly(external.MoveCenterFinished("")); });
    map.setView([y, x], map.getZoom(), {animate: false});
    return true;
};

// Markers go with their members' trails and real-time marks.
window.justDeleteAllMark = function () {
    Object.keys(markers).forEach(function (k) { map.removeLayer(markers[k].marker); });
    markers = {};
    Object.keys(realTimeLines).forEach(function (k) { map.removeLayer(realTimeLines[k]); });
    realTimeLines = {};
    window.AddGroupRealTimeMark("");
    window.markerEndAnimation();
    return true;
};

window.ZoomIn = function () { map.zoomIn(); return true; };
window.ZoomOut = function () { map.zoomOut(); return true; };
window.SaveCppObject = function () { if (!bridge) connectBridge(); return true; };

// ---- tracks -----------------------------------------------------------------

var replayLayers = [];
var realTimeLines = {};

function parsePoints(text) {
    var pts = [];
    String(text).split(";").forEach(function (p) {
        var f = p.split(",");
        var x = num(f[0]), y = num(f[1]);
        if (validLatLng(x, y)) pts.push([y, x]);
    });
    return pts;
}

// 9: "lng,lat;..." (display), "time;...", user id, name, start, end, count,
// replay step, "lng,lat;..." (received).
window.MakePolylineNew = function (points, times, id, name, start, end, count, step, raw) {
    replayLayers.forEach(function (l) { map.removeLayer(l); });
    replayLayers = [];
    var pts = parsePoints(points);
    if (pts.length === 0) return 0;
    var line = L.polyline(pts, {color: "#d3302f", weight: 4}).addTo(map);
    replayLayers.push(line);
    var tlist = String(times).split(";");
    replayLayers.push(L.circleMarker(pts[0], {radius: 6, color: "#1b8a3a"})
                          .bindTooltip(String(name) + " " + (tlist[0] || start)).addTo(map));
    replayLayers.push(L.circleMarker(pts[pts.length - 1], {radius: 6, color: "#d3302f"})
                          .bindTooltip(String(name) + " " + (tlist[pts.length - 1] || end)).addTo(map));
    map.fitBounds(line.getBounds(), {padding: [20, 20]});
    // A marker walks the path once.
    var walker = L.marker(pts[0], {icon: markIcon("1", "speaking")}).addTo(map);
    replayLayers.push(walker);
    var i = 0;
    var timer = setInterval(function () {
        if (++i >= pts.length || replayLayers.indexOf(walker) < 0) { clearInterval(timer); return; }
        walker.setLatLng(pts[i]);
    }, 200);
    return pts.length;
};

// 10: user id, name, previous display lng, lat, display lng, lat, time,
// received lng, lat, state.
window.MakeRealTimePolyline = function (id, name, prevLng, prevLat, lng, lat, time, rawLng, rawLat, state) {
    var a = [num(prevLat), num(prevLng)], b = [num(lat), num(lng)];
    if (!validLatLng(a[1], a[0]) || !validLatLng(b[1], b[0])) return false;
    var line = realTimeLines[id];
    if (!line) line = realTimeLines[id] = L.polyline([a], {color: "#1b6fd1", weight: 3}).addTo(map);
    line.addLatLng(b);
    // The real-time window follows its one member; on the main map the
    // member's own marker moves and the group decides the view.
    if (cfg.realTime) window.AddGroupRealTimeMark(id, name, lng, lat, time, rawLng, rawLat, state, "1");
    return true;
};

// ---- geofences --------------------------------------------------------------

var fenceList = [];       // {name, type, path, userMap, allAlert, extraData}
var fenceLayers = [];
var fenceShapes = {};     // name -> shape for inside tests
var fenceInside = {};     // fence name + "\u0001" + user id -> true/false

// path: "polygon:lng,lat;lng,lat;...", "circle:lng,lat,radius_m" or
// "marker:lng,lat", in this page's display coordinates.
function parseShape(path) {
    var m = /^(polygon|circle|marker):(.*)$/.exec(String(path));
    if (!m) return null;
    if (m[1] === "polygon") {
        var pts = parsePoints(m[2]);
        return pts.length >= 3 ? {kind: "polygon", points: pts} : null;
    }
    var f = m[2].split(",");
    var x = num(f[0]), y = num(f[1]);
    if (!validLatLng(x, y)) return null;
    if (m[1] === "marker") return {kind: "marker", center: [y, x]};
    var r = num(f[2]);
    return r > 0 ? {kind: "circle", center: [y, x], radius: r} : null;
}

function insidePolygon(pts, lat, lng) {
    var inside = false;
    for (var i = 0, j = pts.length - 1; i < pts.length; j = i++) {
        var yi = pts[i][0], xi = pts[i][1], yj = pts[j][0], xj = pts[j][1];
        if ((yi > lat) !== (yj > lat) && lng < (xj - xi) * (lat - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

function insideShape(shape, lat, lng) {
    if (shape.kind === "polygon") return insidePolygon(shape.points, lat, lng);
    if (shape.kind === "circle") return L.latLng(shape.center).distanceTo([lat, lng]) <= shape.radius;
    return false;
}

function watches(fence, id) {
    if (fence.allAlert === "true") return true;
    return String(fence.userMap || "").split(/[;,]/).indexOf(String(id)) >= 0;
}

// alertType:0 entry alarms, alertType:2 exit alarms; without one, both.
function alarmsOn(fence, event) {
    var m = /alertType:(\d+)/.exec(fence.extraData || "");
    if (!m) return true;
    return (m[1] === "0" && event === "in") || (m[1] === "2" && event === "out");
}

function pad(n) { return (n < 10 ? "0" : "") + n; }
function nowText() {
    var d = new Date();
    return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate()) + " " +
           pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
}

// The event text is comma-separated: commas in a name become spaces.
function plain(t) { return String(t).replace(/[,\r\n]/g, " "); }

function checkFences(id, name, lng, lat, time) {
    if (!/^\d+$/.test(String(id))) return;
    var memberName = String(name).replace(/-SOSALARM$/, "");
    var at = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(String(time)) ? String(time) : nowText();
    fenceList.forEach(function (f) {
        var shape = fenceShapes[f.name];
        if (!shape || shape.kind === "marker" || !watches(f, id)) return;
        var key = f.name + "\u0001" + id;
        var inside = insideShape(shape, lat, lng);
        var before = fenceInside[key];
        fenceInside[key] = inside;
        if (before === undefined || before === inside) return;
        var event = inside ? "in" : "out";
        if (!alarmsOn(f, event)) return;
        quietly(external.MapAddFenceEvent([plain(id), plain(memberName), event, plain(f.name), at,
                                           lng.toFixed(6), lat.toFixed(6)].join(",")));
    });
}

// 1 (not called by the console's older callers): the fences of this map
// family as JSON [{name, type, path, userMap, allAlert, extraData}].
window.SetFenceList = function (json) {
    var list;
    try { list = JSON.parse(String(json)); } catch (e) { return -1; }
    if (!Array.isArray(list)) return -1;
    fenceList = list.filter(function (f) { return f && typeof f.name === "string"; });
    fenceShapes = {};
    fenceList.forEach(function (f) {
        var s = parseShape(f.path);
        if (s) fenceShapes[f.name] = s;
    });
    Object.keys(fenceInside).forEach(function (k) {
        if (!fenceShapes[k.split("\u0001")[0]]) delete fenceInside[k];
    });
    return fenceList.length;
};

function drawShape(name, shape) {
    var layer;
    if (shape.kind === "polygon") layer = L.polygon(shape.points, {color: "#7b3fbf", weight: 2});
    else if (shape.kind === "circle") layer = L.circle(shape.center, {radius: shape.radius, color: "#7b3fbf", weight: 2});
    else layer = L.marker(shape.center, {icon: markIcon("1", "checked")});
    layer.bindTooltip(String(name));
    layer.addTo(map);
    fenceLayers.push(layer);
    return layer;
}

window.AddFenceBounds = function () {
    window.clearFenceOverlays();
    var n = 0;
    fenceList.forEach(function (f) {
        if (fenceShapes[f.name]) { drawShape(f.name, fenceShapes[f.name]); n++; }
    });
    return n;
};

window.clearFenceOverlays = function () {
    fenceLayers.forEach(function (l) { map.removeLayer(l); });
    fenceLayers = [];
    return true;
};

// 2 (for the fence list's "map display"): a fence's name and stored path.
window.ShowFencePath = function (name, path) {
    var s = parseShape(path);
    if (!s) return false;
    var layer = drawShape(name, s);
    if (layer.getBounds) map.fitBounds(layer.getBounds(), {padding: [20, 20]});
    else map.panTo(s.center);
    return true;
};

// ---- drawing tools ------------------------------------------------------------

var drawBar = L.DomUtil.create("div", "vt-draw", document.body);
var drawState = null;     // {kind, points, layer}
var drawnFences = [];     // shapes waiting for the console to take them

function button(parent, text, onClick) {
    var b = document.createElement("button");
    b.textContent = text;
    b.onclick = function (ev) { ev.stopPropagation(); onClick(); };
    parent.appendChild(b);
    return b;
}

var nameInput = document.createElement("input");
nameInput.placeholder = T.name;
function resetDrawing() {
    if (drawState && drawState.layer) map.removeLayer(drawState.layer);
    drawState = null;
    map.doubleClickZoom.enable();
}
function startDrawing(kind) {
    resetDrawing();
    drawState = {kind: kind, points: [], layer: null};
    map.doubleClickZoom.disable();
}
button(drawBar, T.polygon, function () { startDrawing("polygon"); });
button(drawBar, T.circle, function () { startDrawing("circle"); });
button(drawBar, T.marker, function () { startDrawing("marker"); });
drawBar.appendChild(nameInput);
button(drawBar, T.save, function () { finishDrawing(); });
button(drawBar, T.cancel, function () { resetDrawing(); });
// Closing the tools closes the console's fence windows too.
button(drawBar, "\u00d7", function () { quietly(external.GetElectronicFence("0")); });

function shapePath(s) {
    var ll = function (p) { return p.lng.toFixed(6) + "," + p.lat.toFixed(6); };
    if (s.kind === "polygon") return s.points.length >= 3 ? "polygon:" + s.points.map(ll).join(";") : null;
    if (s.kind === "circle") {
        if (s.points.length < 2) return null;
        return "circle:" + ll(s.points[0]) + "," + s.points[0].distanceTo(s.points[1]).toFixed(1);
    }
    return s.points.length ? "marker:" + ll(s.points[0]) : null;
}

map.on("click", function (ev) {
    if (!drawState) return;
    var s = drawState;
    if (s.kind === "marker" || (s.kind === "circle" && s.points.length >= 2)) s.points = [];
    s.points.push(ev.latlng);
    if (s.layer) map.removeLayer(s.layer);
    if (s.kind === "polygon") s.layer = L.polygon(s.points, {dashArray: "4"});
    else if (s.kind === "circle" && s.points.length === 2) s.layer = L.circle(s.points[0], {radius: s.points[0].distanceTo(s.points[1])});
    else s.layer = L.circleMarker(s.points[0], {radius: 5});
    s.layer.addTo(map);
});

function finishDrawing() {
    if (!drawState) return;
    var path = shapePath(drawState);
    var name = nameInput.value.trim();
    if (!path || !name) return;
    drawnFences.push({name: name, kind: drawState.kind === "marker" ? "Marker" : "Area", path: path});
    nameInput.value = "";
    resetDrawing();
    quietly(external.GetElectronicFence("1"));
}

window.ShowDrawingManager = function () { drawBar.style.display = "block"; return true; };
window.HideDrawingManager = function () { resetDrawing(); drawBar.style.display = "none"; return true; };
// The shapes drawn since the last call, as JSON [{name, kind, path}].
window.TakeDrawnFences = function () {
    var out = JSON.stringify(drawnFences);
    drawnFences = [];
    return out;
};
// For the console and tests: put a drawn shape in as the tools would.
window.AddDrawnFence = function (name, path) {
    if (!parseShape(path)) return false;
    drawnFences.push({name: String(name), kind: /^marker:/.test(path) ? "Marker" : "Area", path: String(path)});
    quietly(external.GetElectronicFence("1"));
    return true;
};

// ---- buttons: zoom, box selection, follow the speaker ---------------------------

var centreOnSpeaker = false;
var bar = L.DomUtil.create("div", "vt-bar", document.body);
button(bar, T.zoomIn, window.ZoomIn);
button(bar, T.zoomOut, window.ZoomOut);
var centreButton = button(bar, T.center, function () {
    centreOnSpeaker = !centreOnSpeaker;
    centreButton.style.fontWeight = centreOnSpeaker ? "bold" : "normal";
    quietly(external.GetCenterSpeakerState(centreOnSpeaker ? "1" : "0"));
});
button(bar, T.fences, function () { quietly(external.GetElectronicFence("1")); });

// 1: "1" or "0": the console switched centring on the speaker itself.
window.SetCenterSpeakerState = function (on) {
    centreOnSpeaker = String(on) === "1";
    centreButton.style.fontWeight = centreOnSpeaker ? "bold" : "normal";
    return centreOnSpeaker;
};

var boxMode = false, boxStart = null, boxDiv = null;
button(bar, T.box, function () {
    boxMode = !boxMode;
    if (boxMode) map.dragging.disable(); else map.dragging.enable();
});
map.on("mousedown", function (ev) {
    if (!boxMode) return;
    boxStart = ev.containerPoint;
    boxDiv = L.DomUtil.create("div", "vt-box", map.getContainer());
});
map.on("mousemove", function (ev) {
    if (!boxStart) return;
    var a = boxStart, b = ev.containerPoint;
    L.extend(boxDiv.style, {left: Math.min(a.x, b.x) + "px", top: Math.min(a.y, b.y) + "px",
                            width: Math.abs(a.x - b.x) + "px", height: Math.abs(a.y - b.y) + "px"});
});
map.on("mouseup", function (ev) {
    if (!boxStart) return;
    var bounds = L.latLngBounds(map.containerPointToLatLng(boxStart), map.containerPointToLatLng(ev.containerPoint));
    L.DomUtil.remove(boxDiv);
    boxStart = null; boxDiv = null;
    boxMode = false; map.dragging.enable();
    window.SelectMarkersIn([bounds.getWest(), bounds.getSouth(), bounds.getEast(), bounds.getNorth()].join(","));
});

// 1: "west,south,east,north"; reports the markers inside the box as
// "id,name;id,name" (ShowBoxSelectMarker).
window.SelectMarkersIn = function (box) {
    var f = String(box).split(",").map(num);
    if (f.length !== 4 || f.some(isNaN)) return 0;
    var b = L.latLngBounds([f[1], f[0]], [f[3], f[2]]);
    var picked = [];
    Object.keys(markers).forEach(function (k) {
        var e = markers[k];
        if (b.contains([e.lat, e.lng]) && /^\d+$/.test(e.id)) picked.push(e.id + "," + plain(e.name).replace(/;/g, " "));
    });
    if (picked.length) quietly(external.ShowBoxSelectMarker(picked.join(";")));
    return picked.length;
};

// For tests and diagnostics.
window.vantrelMapState = function () {
    return {markers: Object.keys(markers).length, realTimeMarks: Object.keys(realTimeMarks).length,
            replayPoints: replayLayers.length ? replayLayers[0].getLatLngs().length : 0,
            names: Object.keys(markers).sort(), zoom: map.getZoom(),
            inView: Object.keys(markers).filter(function (k) {
                return map.getBounds().contains([markers[k].lat, markers[k].lng]);
            }).length,
            states: Object.keys(markers).reduce(function (o, k) { o[k] = markers[k].state; return o; }, {}),
            realTimeLines: Object.keys(realTimeLines).length, fences: fenceLayers.length,
            fenceList: fenceList.length, bridge: !!bridge,
            drawingTools: drawBar.style.display === "block", centreOnSpeaker: centreOnSpeaker, tilesLoaded: tilesLoaded,
            noticeShown: notice.style.display === "block", family: cfg.family,
            localTiles: !!localTiles, tileErrors: tilesFailed,
            realTime: !!cfg.realTime};
};

connectBridge();
})();
