// The page writes its times in fixed numeric forms, in English, so luxon
// need not ask the browser for its locale: that first question loads the
// browser's locale data, a quarter of a second before anything is drawn.
// Imported first by both of the page's modules, so that the bundler places it
// in their shared code ahead of seisplotjs, which makes times as it loads.
import { Settings } from "luxon";

Settings.defaultLocale = "en-US";
