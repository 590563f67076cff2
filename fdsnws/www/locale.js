// The page writes its times in fixed numeric forms, in English, so luxon
// need not ask the browser for its locale: that first question loads the
// browser's locale data, a quarter of a second before anything is drawn.
// Imported first, so that it runs before seisplotjs makes its first times.
import { Settings } from "luxon";

Settings.defaultLocale = "en-US";
