// The product's legal pages, opened from the About tab.
export const TERMS_URL = 'https://lodestone.app/terms';
export const PRIVACY_URL = 'https://lodestone.app/privacy';
